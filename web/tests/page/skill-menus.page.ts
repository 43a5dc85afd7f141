// The skill cards' "…" menus and the skills page's tooltips in chromium as a user meets
// them: every item of every card's menu reached with the pointer and acting, on the market
// and on both "我的技能" tabs; the tooltips of 分享技能 and 导入技能 inside the window and gone
// once their dialog opens.
import { existsSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { marketSkillsFixture } from '../../../tools/cloud/cloud.mjs';
import type { SkillInfo } from '../../src/api/skills';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the skill menu page tests are skipped`);

let app: LaunchedApp;
let page: Page;

interface Recorded {
  method: string;
  path: string;
  query: Record<string, string>;
}

const refreshes = async (): Promise<number> => {
  const requests = (await (await fetch(`${app.backend.state.serverUrl}/__standin/requests`)).json()) as Recorded[];
  return requests.filter((r) => r.method === 'POST' && r.path === '/skill/refresh').length;
};
const callsOf = (cmd: string) => app.calls.filter((c) => c.cmd === cmd).map((c) => c.body);

const local = (name: string, builtin: boolean, enabled: boolean): SkillInfo => ({
  id: builtin ? name : `custom:${name}`,
  name,
  description: `${name} 的说明`,
  is_enabled: enabled,
  is_builtin: builtin,
  content: null,
  source: builtin ? 'OFFICIAL' : 'CUSTOM',
  updated_time: 1_700_000_000,
  version: '1.0.0',
  author: null,
  import_source: builtin ? null : 'MY_CREATE',
});

beforeAll(async () => {
  if (!standinBuilt) return;
  await standIn('reset');
  // Three market rows: installed as listed, installed at another version, not installed.
  await standIn('fixture', { name: 'marketSkills', value: marketSkillsFixture(3) });
  app = await launchApp({ hash: '#/talk' });
  page = app.page;
  app.backend.state.skills.installed = [
    { id: 'mk_001', name: 'market-skill-001', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
    { id: 'mk_002', name: 'market-skill-002', version: '0.9.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
  ];
  app.backend.state.skills.local = [
    local('builtin-on', true, true),
    local('builtin-off', true, false),
    local('mine-on', false, true),
    local('mine-off', false, false),
  ];
  await signInOnPage(app);
  await page.click('.rail-entry:has-text("技能")');
  await page.waitForSelector('[data-grid="square"] .skill-card', LONG);
});
afterAll(async () => {
  await app?.close();
});

const card = (id: string) => page.locator(`.skill-card[data-skill-id="${id}"]`);

/** Opens a card's menu with the pointer, as a user does, and answers its items. */
async function openMenu(id: string): Promise<string[]> {
  await card(id).hover();
  await card(id).locator('.skill-card-more').hover();
  const items = page.locator('.vexlo-dropdown-popper .vexlo-dropdown-item');
  await items.first().waitFor(LONG);
  return items.allTextContents();
}

/** Chooses `label` in the open menu with the pointer; it must be drawn whole and on top. */
async function choose(label: string): Promise<void> {
  const item = page.locator(`.vexlo-dropdown-popper .vexlo-dropdown-item:text-is("${label}")`);
  const onTop = await item.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return box.height >= 20 && box.bottom <= window.innerHeight && hit !== null && element.contains(hit);
  });
  expect(onTop, `${label} is drawn whole and reachable`).toBe(true);
  await item.click();
  await page.waitForSelector('.vexlo-dropdown-popper', { state: 'detached', ...LONG });
}

async function toast(text: string): Promise<void> {
  await page.locator(`.vexlo-message-content:text-is("${text}")`).first().waitFor(LONG);
}

/** Each item, chosen on `id`, and what shows that it acted. */
async function act(id: string, name: string, label: string): Promise<void> {
  const before = await refreshes();
  if (label === '启用' || label === '禁用') {
    const count = callsOf('set_skill_enabled').length;
    await choose(label);
    await expect.poll(() => callsOf('set_skill_enabled').length, LONG).toBe(count + 1);
    expect(callsOf('set_skill_enabled').at(-1)).toMatchObject({ enabled: label === '启用' });
    await toast(label === '启用' ? '技能已启用' : '技能已禁用');
  } else if (label === '卸载') {
    const command = id.startsWith('custom:') ? 'delete_custom_skill_by_name' : 'delete_builtin_skill';
    await choose(label);
    await expect.poll(() => callsOf(command).at(-1), LONG).toEqual({ name });
    await toast('技能已卸载');
    // Uninstalled straight from the menu: nothing asked first.
    expect(await page.locator('.vexlo-modal-confirm').count()).toBe(0);
  } else if (label === '更新') {
    await choose(label);
    await expect.poll(() => callsOf('download_and_install_skill').at(-1), LONG).toMatchObject({ skillId: id, name });
    await toast('技能已安装');
  } else if (label === '分享') {
    await choose(label);
    const dialog = page.locator('.skill-quick-share-modal');
    await dialog.locator('.vexlo-modal-header:has-text("分享技能")').waitFor(LONG);
    await dialog.locator('.vexlo-modal-close').click();
    await dialog.waitFor({ state: 'detached', ...LONG });
    return;
  } else throw new Error(`no check for ${label}`);
  await expect.poll(refreshes, LONG).toBe(before + 1);
}

/** Every card of the grid: its menu offers `expected`, and each of them acts. */
async function everyMenu(cards: [id: string, name: string, expected: string[]][]): Promise<void> {
  for (const [id, name, expected] of cards) {
    expect(await openMenu(id), id).toEqual(expected);
    await page.mouse.move(0, 0);
    await page.waitForSelector('.vexlo-dropdown-popper', { state: 'detached', ...LONG });
    // Uninstalling takes the card or its menu away: it goes last.
    for (const label of [...expected.filter((l) => l !== '卸载'), '卸载']) {
      await openMenu(id);
      await act(id, name, label);
      await page.mouse.move(0, 0);
    }
  }
}

describe.skipIf(!standinBuilt)('skill card menus in chromium', () => {
  it('on the market: every installed card offers its items, and each acts', async () => {
    await card('mk_002').waitFor(LONG);
    expect(await card('mk_003').locator('.skill-card-more').count()).toBe(0);
    await everyMenu([
      ['mk_001', 'market-skill-001', ['卸载']],
      ['mk_002', 'market-skill-002', ['卸载', '更新']],
    ]);
    expect(callsOf('delete_builtin_skill')).toEqual([{ name: 'market-skill-001' }, { name: 'market-skill-002' }]);
  });

  it('on "我的技能": every card of both tabs offers its items, and each acts', async () => {
    await page.click('.vexlo-tabs-tab:text-is("我的技能")');
    await card('builtin-on').waitFor(LONG);
    await everyMenu([
      ['builtin-on', 'builtin-on', ['禁用', '卸载']],
      ['builtin-off', 'builtin-off', ['启用', '卸载']],
    ]);
    await page.click('[data-sub-tab="imported"]');
    await card('custom:mine-on').waitFor(LONG);
    await everyMenu([
      ['custom:mine-on', 'mine-on', ['分享', '禁用', '卸载']],
      ['custom:mine-off', 'mine-off', ['分享', '启用', '卸载']],
    ]);
  });
});

describe.skipIf(!standinBuilt)('skills page tooltips in chromium', () => {
  /** Hovers `button`, answers the tooltip's box, then clicks the button and waits for `dialog`. */
  async function tipThenDialog(button: string, dialog: string): Promise<{ left: number; right: number; width: number }> {
    await page.hover(button);
    const tip = page.locator('.vexlo-tooltip-popper').last();
    await tip.waitFor(LONG);
    const box = await tip.evaluate((element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, right: r.right, width: document.documentElement.clientWidth };
    });
    await page.click(button);
    await page.locator(dialog).first().waitFor(LONG);
    await page.waitForSelector('.vexlo-tooltip-popper', { state: 'detached', ...LONG });
    return box;
  }

  it('keeps the tooltips of 分享技能 and 导入技能 inside the window and takes them away when their dialog opens', async () => {
    // A narrow window puts both buttons near its right edge.
    await page.setViewportSize({ width: 900, height: 700 });
    await page.click('.vexlo-tabs-tab:text-is("技能广场")');
    const share = await tipThenDialog('.skills-share-button', '.skill-share-modal');
    expect(share.left).toBeGreaterThanOrEqual(0);
    expect(share.right).toBeLessThanOrEqual(share.width);
    await page.locator('.skill-share-modal .vexlo-modal-close').click();

    await page.click('.vexlo-tabs-tab:text-is("我的技能")');
    await page.click('[data-sub-tab="imported"]');
    const add = await tipThenDialog('.skills-import-button', '.skill-add-modal');
    expect(add.left).toBeGreaterThanOrEqual(0);
    expect(add.right).toBeLessThanOrEqual(add.width);
  });
});
