// The skills page in chromium as a user meets it: the stand-in cloud's market, the stand-in
// engine's skills reload, and a hostile SKILL.md in the detail dialog.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { marketSkillsFixture } from '../../../tools/cloud/cloud.mjs';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the skills page tests are skipped`);

let app: LaunchedApp;
let workspace: string;
const MARKET = '/desktop/manager/skills-marketplace';

interface Recorded {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
}

const engineRequests = async (): Promise<Recorded[]> =>
  (await (await fetch(`${app.backend.state.serverUrl}/__standin/requests`)).json()) as Recorded[];
const refreshes = async () => (await engineRequests()).filter((r) => r.method === 'POST' && r.path === '/skill/refresh');
const listBodies = async () =>
  ((await standIn('requests')) as Recorded[]).filter((r) => r.path === `${MARKET}/list`).map((r) => r.body as Record<string, unknown>);
const cards = () => app.page.locator('[data-grid="square"] .skill-card');
const calls = (cmd: string) => app.calls.filter((c) => c.cmd === cmd).map((c) => c.body);

const HOSTILE = [
  '---',
  'name: hostile-skill',
  'description: 测试',
  '---',
  '# 说明',
  '',
  '<img src=x onerror="window.__skillMarker = 1">',
  '',
  '[点我](javascript:window.__skillMarker=2) 和 [文档](https://example.com/docs)',
  '',
  '$$E = mc^2$$',
].join('\n');

async function openSkills(): Promise<void> {
  await app.page.click('.rail-entry:has-text("技能")');
  await app.page.waitForSelector('.skills-page', LONG);
}

beforeAll(async () => {
  if (!standinBuilt) return;
  workspace = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-'));
  await standIn('reset');
  const rows = marketSkillsFixture(120);
  // A row that shares its name with the installed mk_001, and one with a hostile SKILL.md.
  rows[5] = { ...rows[5]!, name: rows[0]!.name, version: '', author: '', source: undefined };
  rows[6] = { ...rows[6]!, name: 'hostile-skill', skillMd: HOSTILE };
  await standIn('fixture', { name: 'marketSkills', value: rows });
  app = await launchApp({ config: { workspace }, hash: '#/talk' });
  app.backend.state.skills.installed = [
    { id: 'mk_001', name: 'market-skill-001', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
    { id: 'mk_002', name: 'market-skill-002', version: '0.9.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
  ];
  await signInOnPage(app);
  await app.page.waitForSelector('.rail-entry:has-text("技能")', LONG);
  await openSkills();
});
afterAll(async () => {
  await app?.close();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

describe.skipIf(!standinBuilt)('skills market in chromium', () => {
  it('shows 50 cards and the total, narrows by category and search, and appends page 2 on scrolling', async () => {
    const { page } = app;
    await expect.poll(() => cards().count(), LONG).toBe(50);
    expect(await page.textContent('[data-source="all"]')).toContain('全部 (120个)');
    expect(await page.locator('.skills-header[data-drag-region]').count()).toBe(1);

    await page.click('[data-category="data"]');
    await expect.poll(() => page.textContent('[data-source="all"]'), LONG).toContain('全部 (30个)');
    expect(await cards().count()).toBe(30);
    await page.fill('.skills-search input', 'skill-011');
    await expect.poll(() => cards().count(), LONG).toBe(1);
    expect((await listBodies()).at(-1)).toMatchObject({ keyword: 'skill-011', category: 'data', pageNo: 1 });

    await page.click('.skills-search .vexlo-input-icon');
    await page.click('[data-category="data"]');
    await expect.poll(() => cards().count(), LONG).toBe(50);
    await page.locator('[data-grid="square"]').evaluate((grid) => grid.scrollTo(0, grid.scrollHeight));
    await expect.poll(() => cards().count(), LONG).toBe(100);
    expect((await listBodies()).at(-1)).toMatchObject({ pageNo: 2, pageSize: 50 });
  });

  it('shows the update badge and menu item for a row installed with another version', async () => {
    const { page } = app;
    const card = page.locator('[data-skill-id="mk_002"]');
    await card.waitFor(LONG);
    expect(await card.locator('img[alt="已安装"]').count()).toBe(1);
    await card.locator('.skill-card-update').hover();
    await page.waitForSelector('.vexlo-tooltip-popper:has-text("有新版本可用")', LONG);
    await card.locator('.skill-card-more').hover();
    await page.waitForSelector('.vexlo-dropdown-item:has-text("更新")', LONG);
    expect(await page.locator('[data-skill-id="mk_001"] .skill-card-update').count()).toBe(0);
    await page.mouse.move(0, 0);
  });

  it('asks before overwriting a same-name skill, installs with the stand-in address, records it and reloads the engine once', async () => {
    const { page } = app;
    const before = (await refreshes()).length;
    const card = page.locator('[data-skill-id="mk_006"]');
    await card.hover();
    await card.locator('.skill-card-install').click();
    await page.waitForSelector('.overwrite-confirm-modal:has-text("检测到同名技能")', LONG);
    expect(calls('download_and_install_skill')).toHaveLength(0);
    await page.click('.overwrite-confirm-modal button:has-text("覆盖安装")');
    await expect.poll(() => standIn('install-records'), LONG).toEqual([{ skillId: 'mk_006', body: {} }]);
    const installs = calls('download_and_install_skill') as Array<Record<string, string>>;
    expect(installs).toHaveLength(1);
    expect(installs[0]).toEqual({
      skillId: 'mk_006',
      name: 'market-skill-001',
      version: '1.0.0',
      address: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/skill-files\/mk_006\.zip$/),
      source: 'OFFICIAL',
      author: '',
    });
    const zip = await fetch(installs[0]!.address!);
    expect(zip.status).toBe(200);
    await expect.poll(async () => (await refreshes()).length - before, LONG).toBe(1);
    // The page's own request: its origin, no body.
    const refresh = (await refreshes()).at(-1);
    expect(refresh?.headers.origin).toBe(app.origin);
    expect(refresh?.body ?? '').toBe('');
    await expect.poll(() => page.locator('[data-skill-id="mk_006"] img[alt="已安装"]').count(), LONG).toBe(1);
    expect(await page.locator('[data-skill-id="mk_001"] img[alt="已安装"]').count()).toBe(0);
  });

  it('shows a hostile SKILL.md inert: no handler runs, the formula is typeset, an https link leaves through the opener', async () => {
    const { page } = app;
    await page.click('[data-skill-id="mk_007"] .skill-card-name');
    const dialog = page.locator('.skill-detail-modal');
    await dialog.locator('.md-preview h1:has-text("说明")').waitFor(LONG);
    expect(await dialog.locator('.vexlo-modal-header').textContent()).toContain('hostile-skill');
    expect(await dialog.locator('.md-preview .katex').count()).toBeGreaterThan(0);
    expect(await dialog.locator('.md-preview [onerror]').count()).toBe(0);
    expect(await dialog.locator('.md-preview [href^="javascript:"]').count()).toBe(0);
    await dialog.locator('.md-preview :text("点我")').first().click();
    await dialog.locator('.md-preview a:has-text("文档")').click();
    await expect.poll(() => app.backend.state.opened, LONG).toContain('https://example.com/docs');
    expect(await page.evaluate(() => (window as unknown as { __skillMarker?: number }).__skillMarker)).toBeUndefined();
    expect(app.backend.state.opened.some((url) => url.startsWith('javascript:'))).toBe(false);
    expect(new URL(page.url()).origin).toBe(app.origin);
    await dialog.locator('.vexlo-modal-close').click();
  });

  it('draws a long grid by rows: a card far down is reached by scrolling, its menu acts, and the top rows come back', async () => {
    const { page } = app;
    app.backend.state.skills.installed.push({ id: 'mk_118', name: 'market-skill-118', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 });
    await page.click('[data-source="all"]');
    const grid = page.locator('[data-grid="square"]');
    const loaded = () => grid.evaluate((element) => Number((element as HTMLElement).dataset.cards));
    await expect.poll(loaded, LONG).toBe(50);
    for (const expected of [100, 120]) {
      await grid.evaluate((element) => element.scrollTo(0, element.scrollHeight));
      await expect.poll(loaded, LONG).toBe(expected);
    }
    // Every card is a card of the list, but only those near the screen are drawn.
    await grid.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    const far = page.locator('[data-skill-id="mk_118"]');
    await far.waitFor(LONG);
    expect(await cards().count()).toBeLessThan(60);
    expect(await page.locator('[data-skill-id="mk_001"]').count()).toBe(0);
    await far.scrollIntoViewIfNeeded();
    expect(await far.locator('img[alt="已安装"]').count()).toBe(1);
    await far.locator('.skill-card-more').hover();
    await page.locator('.vexlo-dropdown-item:has-text("卸载")').click();
    await expect.poll(() => calls('delete_builtin_skill'), LONG).toContainEqual({ name: 'market-skill-118' });
    await expect.poll(() => far.locator('img[alt="已安装"]').count(), LONG).toBe(0);
    expect(await page.locator('.vexlo-modal-confirm').count()).toBe(0);
    await page.mouse.move(0, 0);

    await grid.evaluate((element) => element.scrollTo(0, 0));
    await page.locator('[data-skill-id="mk_001"]').waitFor(LONG);
    expect(await far.count()).toBe(0);
  });

  it('draws 我的技能 by rows too, measured once its tab shows: a far card is reached and its menu acts', async () => {
    const { page } = app;
    app.backend.state.skills.local = Array.from({ length: 150 }, (_, i) => ({
      id: `builtin:local-${i}`,
      name: `local-${i}`,
      description: `本地技能 ${i}`,
      is_enabled: true,
      is_builtin: true,
      content: null,
      source: null,
      updated_time: null,
      version: null,
      author: null,
      import_source: null,
    }));
    await page.click('.skills-tabs .vexlo-tabs-tab:has-text("我的技能")');
    await page.click('[data-sub-tab="installed"]');
    const grid = page.locator('[data-grid="my"]');
    const loaded = () => grid.evaluate((element) => Number((element as HTMLElement).dataset.cards));
    await expect.poll(loaded, LONG).toBe(50);
    for (const expected of [100, 150]) {
      await grid.evaluate((element) => element.scrollTo(0, element.scrollHeight));
      await expect.poll(loaded, LONG).toBe(expected);
    }
    await grid.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    const far = page.locator('[data-grid="my"] [data-skill-id="builtin:local-149"]');
    await far.waitFor(LONG);
    expect(await page.locator('[data-grid="my"] .skill-card').count()).toBeLessThan(60);
    expect(await page.locator('[data-grid="my"] [data-skill-id="builtin:local-0"]').count()).toBe(0);
    await far.scrollIntoViewIfNeeded();
    await far.locator('.skill-card-more').hover();
    await page.locator('.vexlo-dropdown-item:has-text("禁用")').click();
    await expect.poll(() => calls('set_skill_enabled'), LONG).toContainEqual({ skillId: 'builtin:local-149', enabled: false });
    await page.mouse.move(0, 0);
    await far.locator('.skill-card-more').hover();
    await page.locator('.vexlo-dropdown-item:has-text("启用")').waitFor(LONG);
    await page.mouse.move(0, 0);

    await grid.evaluate((element) => element.scrollTo(0, 0));
    await page.locator('[data-grid="my"] [data-skill-id="builtin:local-0"]').waitFor(LONG);
    expect(await far.count()).toBe(0);
  });
});
