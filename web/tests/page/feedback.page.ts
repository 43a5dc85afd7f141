// Both feedback dialogs in chromium, reached from the app's own navigation: the rail's dialog
// with chosen screenshots, and the conversation's complaint with its background upload.
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pngImage } from '../../test-support/fileFixtures';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, laneCloudUrl, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the feedback page tests are skipped`);

let app: LaunchedApp;
let workspace: string;

interface Recorded {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
}

const sha256 = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex');

beforeAll(async () => {
  if (!standinBuilt) return;
  workspace = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-'));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, hash: '#/talk' });
  await signInOnPage(app);
  await app.page.waitForSelector('.chat-input-page textarea', LONG);
});
afterAll(async () => {
  await app?.close();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

describe.skipIf(!standinBuilt)('feedback in chromium', () => {
  it("sends the rail dialog's text, contact and two chosen screenshots", async () => {
    const { page } = app;
    const shots = [pngImage(8, [200, 30, 30]), pngImage(12, [30, 200, 30])];
    await page.click('.rail-feedback');
    await page.waitForSelector('.feedback-dialog .feedback-textarea', LONG);
    await page.fill('.feedback-dialog .feedback-textarea', '  截图里的按钮点不动 ');
    await page.setInputFiles('.feedback-dialog .feedback-chooser', [
      { name: 'a.png', mimeType: 'image/png', buffer: Buffer.from(shots[0]!) },
      { name: 'b.png', mimeType: 'image/png', buffer: Buffer.from(shots[1]!) },
    ]);
    await expect.poll(() => page.locator('.feedback-dialog .feedback-shot').count(), LONG).toBe(2);
    await page.fill('.feedback-dialog .feedback-contact input', 'me@example.test');
    await page.click('.feedback-dialog .feedback-submit');
    await page.waitForSelector('.feedback-dialog', { state: 'detached', ...LONG });

    const sent = (await standIn('feedback')) as { query: Record<string, string>; parts: { name: string; fileName: string; type: string; size: number; sha256: string }[] }[];
    expect(sent).toHaveLength(1);
    expect(sent[0]!.query).toEqual({ question: '  截图里的按钮点不动 ', contactInfo: 'me@example.test' });
    expect(sent[0]!.parts).toEqual([
      { name: 'files', fileName: 'a.png', type: 'image/png', size: shots[0]!.length, sha256: sha256(shots[0]!) },
      { name: 'files', fileName: 'b.png', type: 'image/png', size: shots[1]!.length, sha256: sha256(shots[1]!) },
    ]);
  });

  it("uploads the conversation's export after the complaint, then removes it from the engine", async () => {
    const { page } = app;
    await page.fill('.chat-input-page textarea', '[echo] 帮我写个总结');
    await page.press('.chat-input-page textarea', 'Enter');
    await page.waitForSelector('.talk-feedback-line', LONG);
    expect((await page.textContent('.talk-feedback-line'))?.replace(/\s+/g, ' ').trim()).toBe('您对本次结果如不满意，可以点击 反馈 给我们');
    await page.click('.talk-feedback-link');
    await page.waitForSelector('.feedback-modal textarea', LONG);
    await page.fill('.feedback-modal textarea', '总结漏了第二段');
    await page.click('.feedback-modal .feedback-modal-submit');
    await page.waitForSelector('.feedback-modal', { state: 'detached', ...LONG });

    const engine = `${app.backend.state.serverUrl}`;
    const engineRequests = async () => (await (await fetch(`${engine}/__standin/requests`)).json()) as Recorded[];
    const exportCall = (await engineRequests()).find((r) => r.method === 'GET' && /^\/session\/[^/]+\/export$/.test(r.path));
    expect(exportCall).toBeTruthy();
    const sessionId = decodeURIComponent(exportCall!.path.split('/')[2]!);

    const link = ((await standIn('requests')) as Recorded[]).find((r) => r.path === '/desktop/manager/public/log-upload/link');
    const fileName = (link!.body as { fileName: string }).fileName;
    expect(link!.body).toEqual({
      deviceId: app.backend.state.config?.deviceId,
      fileName,
      sessionId,
      logType: 'session',
      question: '总结漏了第二段',
      contactInfo: '',
    });
    expect(fileName).toMatch(/^session_.*\.json$/);

    // The PUT got the export's bytes; then the export was deleted at the engine.
    await expect.poll(async () => (await engineRequests()).some((r) => r.method === 'DELETE'), LONG).toBe(true);
    const deleted = (await engineRequests()).filter((r) => r.method === 'DELETE').map((r) => r.path);
    expect(deleted).toEqual([`/session/export/${encodeURIComponent(fileName)}`]);
    const upload = (await (await fetch(`${laneCloudUrl()}/__standin/uploads/${encodeURIComponent(fileName)}`)).json()) as {
      base64: string;
      headers: Record<string, string>;
    };
    const uploaded = JSON.parse(Buffer.from(upload.base64, 'base64').toString('utf8')) as { info: { id: string }; messages: unknown[] };
    expect(uploaded.info.id).toBe(sessionId);
    expect(uploaded.messages.length).toBeGreaterThan(0);
    expect(upload.headers['content-type']).toBe('application/octet-stream');
    const read = app.calls.filter((c) => c.cmd === 'plugin:fs|read_file').map((c) => (c.body as { path: string }).path);
    expect(read.some((path) => path.endsWith(fileName))).toBe(true);

    // The address is written without its query wherever the page logs it.
    await expect.poll(() => app.logs.some((l) => l.message.includes('[后台任务] 文件上传成功')), LONG).toBe(true);
    expect(app.logs.filter((l) => l.message.includes('X-Signature'))).toEqual([]);
    expect(app.logs.some((l) => l.message.includes('[后台任务] 开始上传文件到对象存储'))).toBe(true);
  });
});
