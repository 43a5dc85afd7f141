// The composer in chromium as a user meets it: signed in against the stand-in cloud,
// the stand-in engine as a real child, the real companion behind start_pellkin, and
// files in a temporary workspace that the page may reach.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, PELLKIN, pellkinHandler, signInOnPage, standIn, type LaunchedApp, type PellkinHandler } from './harness';

const built = existsSync(ENGINE_STANDIN) && existsSync(PELLKIN);
if (!built) console.log('the engine stand-in or the companion is not built; the composer page tests are skipped');

// A 1 × 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

let app: LaunchedApp;
let companion: PellkinHandler;
let root: string;
let workspace: string;

beforeAll(async () => {
  if (!built) return;
  root = mkdtempSync(join(tmpdir(), 'tarnwick-composer-page-'));
  workspace = join(root, 'work');
  mkdirSync(workspace);
  await standIn('reset');
  // No hash: the app's own start leads through the sign-in to the landing page and its composer.
  app = await launchApp({
    config: { workspace },
    fsRoot: root,
    handlers: ({ origin }) => {
      companion = pellkinHandler(origin);
      return { start_pellkin: companion };
    },
  });
  await signInOnPage(app);
  await app.page.waitForSelector('#app-frame', LONG);
  await app.page.waitForSelector('.chat-input-page textarea', LONG);
  expect(new URL(app.page.url()).hash).toBe('#/talk');
});

afterAll(async () => {
  await app?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

/** Back to the landing page the way the app opens (the left menu that would lead there is not there yet). */
beforeEach(async () => {
  if (!built) return;
  await app.page.goto(`${app.origin}/index.html`);
  await app.page.waitForSelector('.chat-input-page textarea', LONG);
});

const engine = async <T>(path: string): Promise<T> => (await (await fetch(`${app.backend.state.serverUrl}${path}`)).json()) as T;
const lastAnswer = async () => (await app.page.locator('.session-turn').last().locator('.md-preview').last().textContent())?.trim();

describe.skipIf(!built)('composer in chromium', () => {
  it('runs "/help" chosen in the slash menu of the landing page, in a new conversation', async () => {
    const { page } = app;
    await page.click('.chat-input-page textarea');
    await page.keyboard.type('/');
    await page.waitForSelector('.slash-menu:has-text("快捷命令")', LONG);
    await page.waitForSelector('.slash-menu-item:has-text("/compact")', LONG);
    await page.keyboard.type('he');
    await page.waitForFunction(() => document.querySelectorAll('.slash-menu-item').length === 1);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.turn-user-text:has-text("/help")', LONG);
    await expect.poll(() => lastAnswer(), LONG).toBe('可用的命令： /new /help /compact');
    expect(await page.$('.slash-menu')).toBeNull();
  });

  it('takes a picked working folder only when it is one, and keeps only such in 最近选择', async () => {
    const { page, backend } = app;
    const chosen = () => page.locator('.chat-input-page .select-folder-value').textContent();
    const before = await chosen();
    const refusals: Array<[string, string]> = [
      [join(root, '不存在的文件夹'), `文件夹不存在：${join(root, '不存在的文件夹')}`],
      [join(workspace, '说明.txt'), `不是文件夹：${join(workspace, '说明.txt')}`],
    ];
    writeFileSync(join(workspace, '说明.txt'), '不是文件夹');
    for (const [path, said] of refusals) {
      backend.answerDialog('open', path);
      await page.click('.chat-input-page .select-folder-value');
      await page.click('.select-folder-pick');
      await page.waitForSelector(`.vexlo-message-error .vexlo-message-content:text-is("${said}")`, LONG);
      expect(await chosen()).toBe(before);
    }
    expect(backend.state.config?.recentFolders ?? []).toEqual([]);

    const real = join(root, '项目');
    mkdirSync(real);
    backend.answerDialog('open', real);
    await page.click('.chat-input-page .select-folder-value');
    await page.click('.select-folder-pick');
    await expect.poll(chosen, LONG).toContain('项目');
    await expect.poll(() => backend.state.config?.recentFolders, LONG).toEqual([real]);
  });

  it('sends two picked files and a pasted picture with the prompt, each named for the engine', async () => {
    const { page, backend } = app;
    const picked = [join(workspace, '方案.md'), join(workspace, 'data.csv')];
    writeFileSync(picked[0]!, '# 方案');
    writeFileSync(picked[1]!, 'a,b\n1,2\n');
    backend.answerDialog('open', picked);
    await page.click('.chat-input-page .input-actions-button');
    await page.waitForFunction(() => document.querySelectorAll('.upload-card').length === 2, undefined, LONG);

    backend.state.clipboard.image = `data:image/png;base64,${PNG}`;
    await page.evaluate((png) => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
      const area = document.querySelector('.chat-input-page textarea')!;
      area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, PNG);
    await page.waitForSelector('.upload-thumb img[src^="blob:"]', LONG);
    expect(await page.locator('.upload-card-name').allTextContents()).toEqual(['方案.md', 'data.csv']);
    const pictures = readdirSync(join(workspace, 'paste-images'));
    expect(pictures).toEqual([expect.stringMatching(/^图片_\d+\.png$/)]);

    await page.fill('.chat-input-page textarea', '看看这几个文件');
    await page.press('.chat-input-page textarea', 'Enter');
    await page.waitForSelector('.turn-user-text:has-text("看看这几个文件")', LONG);
    const [session] = await engine<Array<{ id: string; title: string }>>('/session?all=true&search=%E7%9C%8B%E7%9C%8B');
    const messages = await engine<Array<{ info: { role: string }; parts: Array<Record<string, unknown>> }>>(`/session/${session!.id}/message`);
    const sent = messages.find((m) => m.info.role === 'user')!.parts.map(({ type, text, synthetic, _fileMeta }) => ({ type, text, synthetic, _fileMeta }));
    const picture = join(workspace, 'paste-images', pictures[0]!);
    const file = (path: string, filename: string, mime: string) => ({
      type: 'text',
      text: `文件路径：${path}`,
      synthetic: true,
      _fileMeta: { originalPath: path, filename, mime },
    });
    expect(sent).toEqual([
      { type: 'text', text: '看看这几个文件', synthetic: undefined, _fileMeta: undefined },
      file(picked[0]!, '方案.md', 'text/markdown'),
      file(picked[1]!, 'data.csv', 'text/csv'),
      file(picture, pictures[0]!, 'image/png'),
    ]);
  });

  it('switches Computer on with the real companion, off without stopping it, and on again on the same port', async () => {
    const { page } = app;
    await page.click('.chat-input-page .sub-agent-button');
    await page.waitForSelector('.sub-agent-title:has-text("内置子代理")', LONG);
    // The engine's order for equal `order`, as it answered, not sorted by key.
    expect(await page.locator('.sub-agent-name').allTextContents()).toEqual(['browser', '深度研究', 'coder', 'analyst', 'Computer']);
    const computerSwitch = page.locator('.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch');
    const setting = () => engine<{ enabled: boolean; companion_url?: string }>('/config/computer-operation');

    await computerSwitch.click();
    await expect.poll(async () => (await setting()).enabled, LONG).toBe(true);
    const port = companion.port();
    expect(port).toEqual(expect.any(Number));
    expect(await setting()).toEqual({ enabled: true, companion_url: `http://127.0.0.1:${port}/` });
    await page.waitForSelector('.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch-checked:not(.vexlo-switch-loading)', LONG);

    await computerSwitch.click();
    await expect.poll(async () => (await setting()).enabled, LONG).toBe(false);
    expect((await fetch(`http://127.0.0.1:${port}/health`)).status).toBe(200);
    await page.waitForSelector('.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch:not(.vexlo-switch-checked):not(.vexlo-switch-loading)', LONG);

    await computerSwitch.click();
    await expect.poll(async () => (await setting()).enabled, LONG).toBe(true);
    expect(companion.port()).toBe(port);
    expect((await setting()).companion_url).toBe(`http://127.0.0.1:${port}/`);
    expect(app.calls.filter((c) => c.cmd === 'start_pellkin')).toHaveLength(2);
  });
});
