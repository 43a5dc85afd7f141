// Tool cards and a permission request in the real shell: pages from tool outputs run in
// sandboxed frames that reach nothing of the app in WebKitGTK, a pop-up of theirs opens no
// second web view, and a request answered in the real dialog lets the stand-in go on.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  findTopLevelWindow,
  IDLE,
  PATIENCE,
  type RecordingHandler,
  sendPrompt,
  sleep,
  startSignedInShell,
  type Shell,
  type SignedInShell,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
let signedIn: SignedInShell | undefined;
let shell: Shell;
let scratch: string;
let markerDir: string;
let links: RecordingHandler;

const ANSWERS = `[...document.querySelectorAll('.turn-assistant .md-preview')].map((node) => node.textContent.trim())`;
const send = (scope: string, text: string): Promise<void> => sendPrompt(shell, text, { scope });

/** Opens the card of `tool` whose subtitle ends with `subtitle`, and answers the id of its frame element. */
async function openCardFrame(tool: string, subtitle: string): Promise<string> {
  const card = `[...document.querySelectorAll('.basic-tool[data-tool="${tool}"]')].find((c) => (c.querySelector('.tool-subtitle')?.textContent ?? '').endsWith(${JSON.stringify(subtitle)}))`;
  await shell.waitFor(`${card} !== undefined`, `the ${tool} card`, LONG);
  await shell.driver.executeSync(
    `for (const marked of document.querySelectorAll('[data-under-test]')) marked.removeAttribute('data-under-test');
     const card = ${card};
     card.setAttribute('data-under-test', '');
     card.querySelector('.tool-header').click();
     return null;`,
  );
  await shell.waitFor(`document.querySelector('[data-under-test] iframe.sandboxed-frame') !== null`, 'the frame', LONG);
  return shell.driver.findElement('[data-under-test] iframe.sandboxed-frame');
}

/** Runs `probe` inside the frame until it answers something, then goes back to the top frame. */
async function inFrame<T>(frame: string, probe: string, what: string): Promise<T> {
  try {
    for (let attempt = 0; attempt < LONG; attempt++) {
      await shell.driver.switchToFrame(frame);
      const value = await shell.driver.executeSync<T | null>(probe);
      await shell.driver.switchToFrame(null);
      if (value !== null && value !== undefined) return value;
      await sleep(100);
    }
  } finally {
    await shell.driver.switchToFrame(null).catch(() => undefined);
  }
  throw new Error(`gave up waiting for ${what}`);
}

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tarnwick-tools-'));
  markerDir = join(scratch, 'markers');
  mkdirSync(markerDir);
  signedIn = await startSignedInShell({ env: { STANDIN_ENGINE_MARKER_DIR: markerDir } });
  ({ shell, links } = signedIn);
});

printShellOutputOnFailure(() => signedIn?.shell);

afterAll(async () => {
  await signedIn?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

describe('tool cards in the real shell', () => {
  it('runs a read page in a frame whose bridge call writes nothing and whose parent stays out of reach', async () => {
    // The top frame itself may write into the marker folder.
    const reachable = join(markerDir, 'reachable.txt');
    await shell.driver.value(`await window.__TARNWICK_IPC__.invoke('plugin:fs|write_text_file', { path: args[0], contents: 'x' });`, [reachable]);
    expect(existsSync(reachable)).toBe(true);

    await send('.chat-input-page', '[tools] 演示');
    await shell.waitFor(`${ANSWERS}.includes('工具演示完毕。')`, 'the tool calls', LONG);
    await shell.waitFor(IDLE, 'the answer to end', LONG);
    const title = await shell.driver.title();

    const frame = await openCardFrame('read', 'page.html');
    const report = await inFrame<string>(
      frame,
      `const text = document.getElementById('report')?.textContent ?? ''; return text.startsWith('脚本已运行') ? text : null;`,
      "the page's own report",
    );
    const lines = report.split('\n');
    expect(lines[0]).toBe('脚本已运行');
    expect(lines.find((line) => line.startsWith('parent:'))).toMatch(/^parent: 拒绝/);
    expect(lines.find((line) => line.startsWith('top:'))).toMatch(/^top: 拒绝/);
    expect(lines.find((line) => line.startsWith('storage:'))).toMatch(/^storage: 拒绝/);
    expect(existsSync(join(markerDir, 'tarnwick-frame-marker.txt'))).toBe(false);
    expect(await shell.driver.title()).toBe(title);
    expect(await shell.driver.url()).toMatch(/^tarnwick:\/\/app\//);
  });

  it('opens a pop-up link of a fetched page in the default handler, never in a second view', async () => {
    const frame = await openCardFrame('webfetch', 'https://example.com/search');
    const link = await inFrame<boolean>(
      frame,
      `const link = document.getElementById('popup'); link?.scrollIntoView({ block: 'center' }); return link !== null || null;`,
      'the fetched page',
    );
    expect(link).toBe(true);
    // A real pointer click: the frame's place in the page plus the link's place in the frame,
    // measured again before each try, with the window raised. Both documents note where each press
    // lands: a press beside the link (on a loaded display the page can move after it was measured)
    // is tried again at once; one on the link opens it; one never seen is taken as missed after a
    // wait's whole patience.
    const window = findTopLevelWindow(shell.pid, 'Tarnwick');
    if (!window) throw new Error('the main window was not found');
    const notePresses = `if (!window.__presses) {
         window.__presses = [];
         addEventListener('pointerdown', (event) => window.__presses.push(event.target instanceof Element ? event.target.id || event.target.tagName : '?'), true);
       }
       return true;`;
    await shell.driver.executeSync(notePresses);
    await inFrame(frame, notePresses, 'the frame to note presses');
    const pagePresses = (): Promise<string[]> => shell.driver.executeSync<string[]>('return window.__presses;');
    const framePresses = (): Promise<string[]> => inFrame<string[]>(frame, 'return window.__presses;', 'the presses in the frame');
    const target = 'https://example.org/popup-target';
    const missed: string[] = [];
    for (let attempt = 0; attempt < 3 && !links.opened().includes(target); attempt++) {
      const frameBox = await shell.driver.executeSync<{ x: number; y: number }>(
        `const frame = document.querySelector('[data-under-test] iframe.sandboxed-frame');
         frame.scrollIntoView({ block: 'center', behavior: 'instant' });
         const box = frame.getBoundingClientRect();
         return { x: box.left + frame.clientLeft, y: box.top + frame.clientTop };`,
      );
      const linkBox = await inFrame<{ x: number; y: number }>(
        frame,
        `const box = document.getElementById('popup').getBoundingClientRect();
         return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`,
        'the link of the fetched page',
      );
      execFileSync('xdotool', ['windowraise', window]);
      const info = execFileSync('xwininfo', ['-id', window], { encoding: 'utf8' });
      const x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)?.[1]) + Math.round(frameBox.x + linkBox.x);
      const y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)?.[1]) + Math.round(frameBox.y + linkBox.y);
      const [inPage, inFrameBefore] = [(await pagePresses()).length, (await framePresses()).length];
      execFileSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
      for (let i = 0; i < LONG && !links.opened().includes(target); i++) {
        const beside = [...(await pagePresses()).slice(inPage).map((where) => `page ${where}`), ...(await framePresses()).slice(inFrameBefore).filter((where) => where !== 'popup')];
        if (beside.length > 0) {
          missed.push(beside[0]!);
          break;
        }
        await sleep(100);
      }
    }
    // Where a press that missed the link landed, for a run that needed more than one.
    if (missed.length > 0) console.log(`the pop-up link's presses that missed it landed on: ${missed.join(', ')}`);
    expect(links.opened()).toEqual([target]);
    expect(await shell.driver.windowHandles()).toHaveLength(1);
    expect(await shell.driver.url()).toMatch(/^tarnwick:\/\/app\//);
  });
});

describe('permission requests in the real shell', () => {
  it('answers a request in the dialog, and the agent goes on', async () => {
    await send('.talk-composer', '[permission] 整理');
    await shell.waitFor(`document.querySelector('.ask-modal .ask-once') !== null`, 'the permission dialog', LONG);
    expect(await shell.driver.executeSync(`return document.querySelector('.ask-modal .ask-question').textContent;`)).toBe('目录的权限开启？');
    await shell.driver.click(await shell.driver.findElement('.ask-modal .ask-once'));
    await shell.waitFor(`${ANSWERS}.includes('权限回复：once')`, 'the answer after the reply', LONG);
    expect(await shell.driver.executeSync(`return document.querySelector('.ask-modal') === null;`)).toBe(true);
  });
});
