// The Ombrix dashboard in chromium as a user meets it: scripted evolution skills from the
// skills commands, and the summary switch against the stand-in engine started as a real child.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the evolution page tests are skipped`);

let app: LaunchedApp;
let workspace: string;

interface EngineRequest {
  method: string;
  path: string;
  body: unknown;
}
const engineRequests = async (): Promise<EngineRequest[]> =>
  (await (await fetch(`${app.backend.state.serverUrl}/__standin/requests`)).json()) as EngineRequest[];

/** 25 skills, newest first, as the shell's command sorts them. */
const entries = Array.from({ length: 25 }, (_, i) => ({
  id: `custom:evo-${i + 1}`,
  name: `skill-${i + 1}`,
  description: '',
  is_enabled: true,
  version: null,
  author: null,
  created_time: 1_765_000_000 - i * 3600,
  updated_time: 1_765_000_000 - i * 3600,
  proxy_id: 'default',
  session_id: `ses_${i + 1}`,
  proxy_name: 'Tarnwick',
  session_name: `对话 ${i + 1}`,
}));

beforeAll(async () => {
  if (!standinBuilt) return;
  workspace = mkdtempSync(join(tmpdir(), 'tarnwick-evolution-'));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, hash: '#/talk' });
  app.backend.state.skills.evolution = { today_count: 2, week_count: 7, month_count: 19, data: entries };
  await signInOnPage(app);
  await app.page.waitForSelector('.chat-input-page textarea', LONG);
});
afterAll(async () => {
  await app?.close();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

describe.skipIf(!standinBuilt)('the Ombrix dashboard in chromium', () => {
  it('shows the four figures and a pager for 25 skills, and five cards on page 3', async () => {
    const { page } = app;
    await page.evaluate(() => (location.hash = '#/setting/evolution'));
    await page.waitForSelector('.evolution-page .evo-skill', LONG);
    expect(await page.locator('.evo-figure-value').allTextContents()).toEqual(['2', '7', '19', '25']);
    expect(await page.locator('.evo-figure-label').allTextContents()).toEqual(['今日沉淀技能', '本周沉淀技能', '本月沉淀技能', '累计沉淀技能']);
    expect(await page.locator('.evo-skill').count()).toBe(10);
    expect(await page.locator('.evo-pager .vexlo-page-total').textContent()).toContain('25');

    await page.click('.evo-pager .vexlo-page-item[title="3"]');
    await expect.poll(() => page.locator('.evo-skill-name').allTextContents(), LONG).toEqual(
      ['skill-21', 'skill-22', 'skill-23', 'skill-24', 'skill-25'],
    );
    expect(await page.locator('.evo-view').first().textContent()).toBe(' 查看技能 ');
  });

  it('switches the summary off at the stand-in engine and says so', async () => {
    const { page } = app;
    const toggle = page.locator('.evo-switch');
    await expect.poll(() => toggle.getAttribute('aria-checked'), LONG).toBe('true');
    await toggle.click();
    await page.waitForSelector('.vexlo-message-content:text-is("已关闭技能总结沉淀")', LONG);
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    const patches = (await engineRequests()).filter((r) => r.method === 'PATCH' && r.path === '/config/evolution');
    expect(patches.map((r) => r.body)).toEqual([{ skillSummaryEnabled: false }]);
    const state = (await (await fetch(`${app.backend.state.serverUrl}/config/evolution`)).json()) as unknown;
    expect(state).toEqual({ skillSummaryEnabled: false });
  });
});
