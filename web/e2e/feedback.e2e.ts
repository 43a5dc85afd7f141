// Feedback in the real shell: a PNG that a file manager copied, pasted with a real Ctrl+V into
// the rail's dialog, and the complaint's background upload through the shell's own file and
// HTTP facilities, with the shell's daily log kept free of the upload link's query.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { pngImage } from '../test-support/fileFixtures';
import {
  clickInWindow,
  clickWhenThere,
  clipboardOwner,
  findTopLevelWindow,
  mainWindowOf,
  PATIENCE,
  PATIENCE_MS,
  placeEngineStandin,
  setFieldText,
  signInInShell,
  startCloudOnBuildPort,
  startShell,
  typeKeys,
  type Shell,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;

let cloud: StandInCloud;
let shell: Shell;
let workspace: string;
const clipboard = clipboardOwner();


/** A real key press in the main window. */
function pressKey(key: string): void {
  const window = findTopLevelWindow(shell.pid, 'Tarnwick');
  if (!window) throw new Error('the main window was not found');
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  execFileSync('xdotool', ['key', key]);
}

/** Every file under `folder` whose name matches. */
function filesUnder(folder: string, name: RegExp): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(path, name));
    else if (name.test(entry.name)) found.push(path);
  }
  return found;
}

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  shell = await startShell({ prepare: (_home, binDir) => placeEngineStandin(binDir) });
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  workspace = await shell.driver.value<string>(`return (await window.__TARNWICK_IPC__.invoke('get_config', {})).workspace;`);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await clipboard.release();
  await shell?.stop();
  await cloud?.close();
});

describe('feedback in the real shell', () => {
  it('sends a PNG pasted with Ctrl+V from a copied file, byte for byte', async () => {
    const picture = join(dirname(workspace), '截图.png');
    const bytes = pngImage(16, [20, 120, 220]);
    writeFileSync(picture, bytes);
    const list = join(dirname(workspace), 'copied.uri');
    writeFileSync(list, `file://${encodeURI(picture)}\r\n`);
    await clipboard.copy('text/uri-list', list);

    await clickWhenThere(shell, '.rail-feedback');
    await shell.waitFor(`document.querySelector('.feedback-dialog .feedback-textarea') !== null`, 'the feedback dialog', LONG);
    await setFieldText(shell, '.feedback-dialog .feedback-textarea', '按钮点不动');
    await shell.driver.executeSync(`document.querySelector('.feedback-dialog .feedback-textarea').focus(); return null;`);
    pressKey('ctrl+v');
    await shell.waitFor(`document.querySelectorAll('.feedback-dialog .feedback-shot').length === 1`, 'the pasted screenshot', LONG);
    await setFieldText(shell, '.feedback-dialog .feedback-contact input', '13800138000');
    await clickWhenThere(shell, '.feedback-dialog .feedback-submit');
    await vi.waitFor(() => expect(cloud.feedback()).toHaveLength(1), { timeout: PATIENCE_MS, interval: 100 });

    const [sent] = cloud.feedback();
    expect(sent!.query).toEqual({ question: '按钮点不动', contactInfo: '13800138000' });
    expect(sent!.parts).toEqual([
      { name: 'files', fileName: '截图.png', type: 'image/png', size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') },
    ]);
  });

  it('sends the contact typed just before 确定 is clicked, on a busy page', async () => {
    const sentBefore = cloud.feedback().length;
    await clickWhenThere(shell, '.rail-feedback');
    await shell.waitFor(`document.querySelector('.feedback-dialog .feedback-textarea') !== null`, 'the feedback dialog', LONG);
    await setFieldText(shell, '.feedback-dialog .feedback-textarea', '点了确定没反应');
    await setFieldText(shell, '.feedback-dialog .feedback-contact input', '');
    const [contact, submit] = await shell.driver.executeSync<Array<{ x: number; y: number }>>(
      `return arguments[0].map((selector) => {
         const box = document.querySelector(selector).getBoundingClientRect();
         return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
       });`,
      [['.feedback-dialog .feedback-contact input', '.feedback-dialog .feedback-submit']],
    );
    const window = mainWindowOf(shell);
    clickInWindow(window, contact!.x, contact!.y);
    await shell.waitFor(`document.activeElement === document.querySelector('.feedback-dialog .feedback-contact input')`, 'the contact field to take the focus', LONG);
    // The first key keeps the page busy for a while, as a loaded machine does: the other keys and
    // the click that follows them at once all come while it is.
    await shell.driver.executeSync(
      `document.activeElement.addEventListener('keydown', () => { const end = performance.now() + 1500; while (performance.now() < end); }, { once: true });
       return null;`,
    );
    typeKeys('walk@qq.com');
    clickInWindow(window, submit!.x, submit!.y);
    await vi.waitFor(() => expect(cloud.feedback()).toHaveLength(sentBefore + 1), { timeout: PATIENCE_MS, interval: 100 });
    expect(cloud.feedback().at(-1)!.query).toEqual({ question: '点了确定没反应', contactInfo: 'walk@qq.com' });
  });

  it("uploads the conversation's export through the shell and keeps the link's query out of its log", async () => {
    await setFieldText(shell, '.chat-input-page textarea', '[echo] 写个总结');
    await shell.driver.executeSync(`document.querySelector('.chat-input-page textarea').focus(); return null;`);
    pressKey('Return');
    await clickWhenThere(shell, '.talk-feedback-link');
    await shell.waitFor(`document.querySelector('.feedback-modal textarea') !== null`, 'the complaint dialog', LONG);
    await setFieldText(shell, '.feedback-modal textarea', '漏了第二段');
    await clickWhenThere(shell, '.feedback-modal .feedback-modal-submit');

    const link = () => cloud.requests().find((r) => r.path === '/desktop/manager/public/log-upload/link');
    await vi.waitFor(() => expect(link()).toBeTruthy(), { timeout: PATIENCE_MS, interval: 100 });
    const fileName = (link()!.body as { fileName: string }).fileName;
    expect(fileName).toMatch(/^session_.*\.json$/);
    await vi.waitFor(() => expect(cloud.uploads().has(fileName)).toBe(true), { timeout: PATIENCE_MS, interval: 100 });
    const uploaded = JSON.parse(Buffer.from(cloud.uploads().get(fileName)!).toString('utf8')) as { info: { id: string } };
    expect(uploaded.info.id).toMatch(/^ses_/);
    expect(cloud.uploadHeaders(fileName)?.['content-type']).toBe('application/octet-stream');

    // The shell's daily log holds the background task's lines, and the link without its query.
    const dailyLog = () => {
      const logs = filesUnder(shell.home.dataHome, /^Tarnwick_\d{4}-\d{2}-\d{2}\.log$/);
      return logs.map((path) => (statSync(path).isFile() ? readFileSync(path, 'utf8') : '')).join('\n');
    };
    await vi.waitFor(() => expect(dailyLog()).toContain('[后台任务] 文件上传成功'), { timeout: PATIENCE_MS, interval: 200 });
    const text = dailyLog();
    expect(text).toContain('[后台任务] 开始准备文件上传');
    expect(text).toContain('[后台任务] 开始上传文件到对象存储');
    expect(text).toContain(`/__standin/uploads/${fileName}`);
    expect(text).not.toContain('X-Signature');
    expect(text).not.toContain('X-Expires');
  });
});
