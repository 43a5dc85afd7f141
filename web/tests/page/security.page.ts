// The security guard in chromium as a user meets it: the risk dialog in a conversation
// against the stand-in engine, and the badge, its card and the log against the stand-in cloud.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the security page tests are skipped`);

let app: LaunchedApp;
let workspace: string;

interface EngineRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}
interface CloudRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

const engineRequests = async (): Promise<EngineRequest[]> =>
  (await (await fetch(`${app.backend.state.serverUrl}/__standin/requests`)).json()) as EngineRequest[];
const cloudRequests = async (prefix: string): Promise<CloudRequest[]> =>
  ((await standIn('requests')) as CloudRequest[]).filter((r) => r.path.startsWith(prefix));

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

const answers = async (): Promise<string[]> => (await app.page.locator('.turn-assistant .md-preview').allTextContents()).map((text) => text.trim());

describe.skipIf(!standinBuilt)('security guard in chromium', () => {
  it('keeps the risk dialog open after a failed decision, and closes it once the engine takes the next', async () => {
    const { page } = app;
    await page.fill('.chat-input-page textarea', '[risk HIGH fail-once] 删除文件');
    await page.press('.chat-input-page textarea', 'Enter');
    await page.waitForSelector('.security-risk-confirm-modal', LONG);
    expect(await page.textContent('.security-risk-confirm-modal .risk-heading')).toBe('检测到高风险行为');

    await page.click('.security-risk-confirm-modal .risk-block');
    await expect.poll(() => app.logs.some((l) => l.message.includes('安全校验确认失败:')), LONG).toBe(true);
    expect(await page.$('.security-risk-confirm-modal')).not.toBeNull();

    await page.click('.security-risk-confirm-modal .risk-block');
    await expect.poll(answers, LONG).toContain('安全确认：DENY');
    expect(await page.$('.security-risk-confirm-modal')).toBeNull();

    const confirms = (await engineRequests()).filter((r) => r.method === 'POST' && /^\/security\/[^/]+\/confirm$/.test(r.path));
    const deviceId = app.backend.state.config?.deviceId;
    expect(deviceId).toBeTruthy();
    expect(confirms).toHaveLength(2);
    for (const confirm of confirms) {
      expect(confirm.body).toEqual({ action: 'DENY' });
      expect(confirm.headers.authorization).toMatch(/^Bearer at-/);
      expect(confirm.headers['device-id']).toBe(deviceId);
    }
  });

  it('lists three records on hover, switches off from the badge and filters the log by level', async () => {
    const { page } = app;
    const badge = page.locator('.security-entry');
    await expect.poll(() => badge.textContent(), LONG).toBe('安全防护中');
    await badge.hover();
    await page.waitForSelector('.security-card', LONG);
    await expect.poll(() => page.locator('.security-card .security-record').count(), LONG).toBe(3);
    expect(await page.locator('.security-card .security-record-content').allTextContents()).toEqual([
      '请整理工作目录中的文件 0',
      'pdf-tools-1',
      '请整理工作目录中的文件 2',
    ]);

    // Off asks first; "确认关闭" writes false for this device.
    await page.click('.security-card .security-card-switch');
    await page.waitForSelector('.vexlo-modal-confirm-title:text-is("确定关闭安全防护吗？")', LONG);
    await page.click('.vexlo-modal-confirm-footer button:has-text("确认关闭")');
    await expect.poll(() => badge.textContent(), LONG).toBe('安全防护已关闭');
    expect(await badge.getAttribute('class')).toContain('disabled');
    const deviceId = String(app.backend.state.config?.deviceId);
    const puts = (await cloudRequests('/desktop/security/')).filter((r) => r.method === 'PUT');
    expect(puts.map((r) => [r.path, r.body])).toEqual([[`/desktop/security/local/${encodeURIComponent(deviceId)}/settings`, { enabled: false }]]);

    // On again without a question, then a record opens the log of the last week.
    await badge.hover();
    await page.waitForSelector('.security-card', LONG);
    await page.click('.security-card .security-card-switch');
    await expect.poll(() => badge.textContent(), LONG).toBe('安全防护中');
    expect(await page.$('.vexlo-modal-confirm')).toBeNull();
    await page.mouse.move(5, 700);
    await badge.hover();
    await page.locator('.security-card .security-record').first().click();
    await page.waitForSelector('.security-sandbox-modal .sandbox-log .el-table', LONG);
    const counts = () => page.locator('.security-sandbox-modal .sandbox-count-value').allTextContents();
    await expect.poll(counts, LONG).toEqual(['9', '5', '4']);
    expect(await page.textContent('.security-sandbox-modal .vexlo-modal-header')).toBe('安全防护日志');

    const trigger = page.locator('.security-sandbox-modal .el-table__column-filter-trigger[aria-label="按 风险等级 过滤"]').first();
    await page.mouse.move(700, 650);
    await page.waitForSelector('.security-card', { state: 'detached', ...LONG });
    await trigger.click();
    const filter = page.locator('.el-table-filter:visible');
    // The filter's popover shows after the click, once its transition starts.
    await expect.poll(() => filter.locator('.el-table-filter__bottom button').allTextContents(), LONG).toEqual(['筛选', '重置']);
    await filter.locator('.el-checkbox:has-text("高风险")').click();
    await filter.locator('.el-table-filter__bottom button').first().click();
    await expect.poll(async () => (await cloudRequests('/desktop/security/')).at(-1)?.body, LONG).toMatchObject({ pageNo: 1, pageSize: 10, riskLevelList: ['HIGH'] });
    await expect
      .poll(() => page.locator('.security-sandbox-modal .el-table__body .vexlo-tag').allTextContents(), LONG)
      .toEqual(['高风险', '高风险']);
  });
});
