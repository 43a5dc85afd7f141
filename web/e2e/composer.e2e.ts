// The composer in the real shell: the Computer switch through the shell's own
// start_pellkin and the page's fetches from tarnwick://app to the companion, and
// files and pictures pasted from the desktop clipboard with a real Ctrl+V.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  clickInWindow,
  clickWhenThere,
  clipboardOwner,
  mainWindowOf,
  makeUntil,
  signInInShell,
  startApp,
  startTestServer,
  typeKeys,
  PATIENCE,
  PATIENCE_MS,
  type App,
  type Route,
  type Shell,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
const until = makeUntil(PATIENCE);
// A 2 × 2 PNG with four colours.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFElEQVR4nGP4z8DAAMIM////ZwAAHu8E/KPItPcAAAAASUVORK5CYII=',
  'base64',
);

let app: App | undefined;
let shell: Shell;
let workspace: string;
const clipboard = clipboardOwner();

/** Presses Ctrl+V in the landing page's composer, as a user does. */
async function pasteWithKeys(): Promise<void> {
  await shell.driver.executeSync(`document.querySelector('.chat-input-page textarea').focus(); return null;`);
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowOf(shell)]);
  execFileSync('xdotool', ['key', 'ctrl+v']);
}

/** What the last paste event showed the page: its types, its items and its URI list. */
const lastPaste = () =>
  shell.driver.executeSync<{ types: string[]; items: string[]; uriList: string | null } | null>('return window.__lastPaste ?? null;');

const entriesShown = () =>
  shell.driver.executeSync<{ cards: string[]; thumbs: number }>(
    `return { cards: [...document.querySelectorAll('.upload-card-name')].map((e) => e.textContent), thumbs: document.querySelectorAll('.upload-thumb img[src^="blob:"]').length };`,
  );

beforeAll(async () => {
  // The whole application: the shell with the stand-in engine and the build's real companion.
  app = await startApp();
  shell = app.shell;
  await signInInShell(shell, app.cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  workspace = await shell.driver.value<string>(`return (await window.__TARNWICK_IPC__.invoke('get_config', {})).workspace;`);
  mkdirSync(workspace, { recursive: true });
  // Records what each paste shows the page, for the checks below.
  await shell.driver.executeSync(`
    document.addEventListener('paste', (event) => {
      const data = event.clipboardData;
      window.__lastPaste = {
        types: [...(data?.types ?? [])],
        items: [...(data?.items ?? [])].map((i) => i.kind + ':' + i.type),
        uriList: data?.getData('text/uri-list') ?? null,
      };
    }, true);
    return null;`);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await clipboard.release();
  await app?.stop();
});

describe('composer in the real shell', () => {
  it('switches Computer on through the shell\'s companion, whose answers the page may read, and tells the engine', async () => {
    const server = await shell.driver.value<string>(`return await window.__TARNWICK_IPC__.invoke('get_server_url', {});`);
    const setting = async () => (await (await fetch(`${server}/config/computer-operation`)).json()) as { enabled: boolean; companion_url?: string };
    await clickWhenThere(shell, '.chat-input-page .sub-agent-button');
    await clickWhenThere(shell, '.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch');
    await expect.poll(async () => (await setting()).enabled, { timeout: 120_000, interval: 200 }).toBe(true);
    const answer = await setting();
    const port = Number(/^http:\/\/127\.0\.0\.1:(\d+)\/$/.exec(answer.companion_url ?? '')?.[1]);
    expect(port).toBeGreaterThan(0);
    // The companion the shell started answers, and it named the app's origin, not "*".
    const health = await fetch(`http://127.0.0.1:${port}/health`, { headers: { Origin: 'tarnwick://app' } });
    expect(health.status).toBe(200);
    expect(health.headers.get('access-control-allow-origin')).toBe('tarnwick://app');
    await shell.waitFor(
      `document.querySelector('.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch-checked:not(.vexlo-switch-loading)') !== null`,
      'the switch to settle on',
      LONG,
    );
    expect(await shell.driver.executeSync(`return document.querySelectorAll('.vexlo-message-error').length;`)).toBe(0);
    // Close the popover again.
    await shell.driver.executeSync(`document.querySelector('.chat-input-page .sub-agent-button').click(); return null;`);
  });

  it('attaches a file a file manager copied, pasted with Ctrl+V', async () => {
    const file = join(workspace, '周报.txt');
    writeFileSync(file, '本周完成了三件事。');
    const list = join(dirname(workspace), 'copied.uri');
    writeFileSync(list, `file://${encodeURI(file)}\r\n`);
    await clipboard.copy('text/uri-list', list);
    await pasteWithKeys();
    await shell.waitFor(`document.querySelectorAll('.upload-card').length === 1`, 'the attachment card', LONG);
    expect((await entriesShown()).cards).toEqual(['周报.txt']);
    // The web view names the list's type but keeps the local addresses from the page.
    expect(await lastPaste()).toEqual({ types: ['text/uri-list'], items: ['string:text/uri-list'], uriList: '' });
    // The text box did not get the address as text.
    expect(await shell.driver.executeSync(`return document.querySelector('.chat-input-page textarea').value;`)).toBe('');
  });

  it('writes a copied picture under paste-images and shows it as a thumbnail', async () => {
    const picture = join(dirname(workspace), 'copied.png');
    writeFileSync(picture, PNG);
    await clipboard.copy('image/png', picture);
    await pasteWithKeys();
    await shell.waitFor(`document.querySelectorAll('.upload-thumb img[src^="blob:"]').length === 1`, 'the thumbnail', LONG);
    // Of a copied picture the web view shows the page nothing at all.
    expect(await lastPaste()).toEqual({ types: [], items: [], uriList: '' });
    const stored = readdirSync(join(workspace, 'paste-images'));
    expect(stored).toEqual([expect.stringMatching(/^图片_\d+\.png$/)]);
    // The clipboard's picture comes back as a PNG of the same size.
    const written = readFileSync(join(workspace, 'paste-images', stored[0]!));
    expect(written.subarray(1, 4).toString()).toBe('PNG');
    expect([written.readUInt32BE(16), written.readUInt32BE(20)]).toEqual([2, 2]);
    expect((await entriesShown()).cards).toEqual(['周报.txt']);
  });

  it('keeps every key in the field it was typed into when clicks and keys cross on a busy page', async () => {
    const window = mainWindowOf(shell);
    const fields = ['.chat-input-page textarea', '.nlm-search input'];
    const [composer, search] = await shell.driver.executeSync<Array<{ x: number; y: number }>>(
      `return arguments[0].map((selector) => {
         const field = document.querySelector(selector);
         field.value = '';
         field.dispatchEvent(new Event('input', { bubbles: true }));
         const box = field.getBoundingClientRect();
         return { x: box.left + 12, y: box.top + box.height / 2 };
       });`,
      [fields],
    );
    // The page is held busy while the user clicks and types, so that every event waits for it
    // and then reaches it as the web view sends them, as on a loaded machine: the keys and the
    // presses cross (without care, "do the walk" loses its end to the search field and
    // "walk@qq.com" its first letter). A loopback server is the gate: the page becomes busy when
    // the gate opens (the driver's script has returned by then: the driver waits for a busy page),
    // and stays busy, asking in synchronous requests, until this test has sent every event.
    let open = false;
    let sent = false;
    let asked = 0;
    const answer = (text: string): Route => (_req, res) => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store', 'Content-Type': 'text/plain' }).end(text);
    };
    const gate = await startTestServer({
      '/open': (req, res) => answer(open ? 'yes' : 'no')(req, res),
      '/sent': (req, res) => {
        asked++;
        answer(sent ? 'yes' : 'no')(req, res);
      },
    });
    try {
      await shell.driver.executeSync(
        `const [gate, patienceMs] = arguments;
         window.__keysSeen = 0;
         window.__busy = { ended: null, endedBy: null, firstKeyAt: null };
         window.addEventListener('keydown', (event) => {
           if (event.key.length !== 1) return;
           window.__keysSeen++;
           window.__busy.firstKeyAt ??= performance.now();
         }, true);
         const busy = () => {
           // Bounded, so that a gate that never opens fails the checks below instead of hanging the page.
           const giveUp = performance.now() + patienceMs;
           for (let n = 0; ; n++) {
             const ask = new XMLHttpRequest();
             ask.open('GET', gate + '/sent?n=' + n, false);
             try { ask.send(); } catch { window.__busy.endedBy = 'the gate could not be asked'; break; }
             if (ask.responseText === 'yes') { window.__busy.endedBy = 'every event sent'; break; }
             if (performance.now() > giveUp) { window.__busy.endedBy = 'gave up'; break; }
           }
           window.__busy.ended = performance.now();
         };
         const waitForGate = async (n) => {
           const opened = await fetch(gate + '/open?n=' + n).then((r) => r.text(), () => 'no');
           if (opened === 'yes') busy();
           else setTimeout(() => waitForGate(n + 1), 20);
         };
         waitForGate(0);
         return null;`,
        [gate.origin, PATIENCE_MS],
      );
      open = true;
      await until(() => asked > 0 || undefined, 'the page to be busy');
      clickInWindow(window, composer!.x, composer!.y);
      typeKeys('do the walk');
      clickInWindow(window, search!.x, search!.y);
      typeKeys('walk@qq.com');
      sent = true;
      await shell.waitFor(`window.__keysSeen === 22`, 'every key to reach the page', LONG);
    } finally {
      await gate.close();
    }
    // They crossed: every event was sent while the page was busy, and the first key reached it
    // only after that.
    const busy = await shell.driver.executeSync<{ ended: number; endedBy: string; firstKeyAt: number }>('return window.__busy;');
    expect(busy.endedBy).toBe('every event sent');
    expect(busy.firstKeyAt).toBeGreaterThanOrEqual(busy.ended);
    const values = await shell.driver.executeSync<string[]>(`return arguments[0].map((s) => document.querySelector(s).value);`, [fields]);
    expect(values).toEqual(['do the walk', 'walk@qq.com']);
  });
});
