// The skills page against the stand-in cloud and the test back end: the market and
// "我的技能" flows a user meets, with the edge cases where the page is easy to get wrong.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../../test-support/standInCloud';
import type { SkillInfo } from '../../api/skills';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';
import SkillsListPage from './SkillsListPage.vue';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let toasts: Array<[string, string]>;

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
}, 60_000);
afterAll(() => cloud.close());

beforeEach(async () => {
  for (const level of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  toasts = [];
  for (const kind of ['success', 'error', 'warning'] as const) {
    vi.spyOn($Message, kind).mockImplementation(((text: string) => void toasts.push([kind, text])) as never);
  }
  cloud.reset();
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1' } }));
  // The engine reload is the page's own request; everything else goes out for real.
  const realFetch = globalThis.fetch;
  vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) =>
    String(input).endsWith('/skill/refresh') ? Promise.resolve(new Response('true')) : realFetch(input, init),
  );
  await testRouter();
  await useConfigStore().loadConfig();
  await signIn(cloud);
});
afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
});

const MARKET = '/desktop/manager/skills-marketplace';
const listBodies = () => cloud.requests().filter((r) => r.path === `${MARKET}/list`).map((r) => r.body as Record<string, unknown>);
const calls = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.body);
const cards = (wrapper: VueWrapper, grid: string) => wrapper.findAll(`[data-grid="${grid}"] .skill-card`);
const refreshes = () => vi.mocked(globalThis.fetch).mock.calls.filter(([url]) => String(url).endsWith('/skill/refresh')).length;

function localSkill(i: number, changes: Partial<SkillInfo> = {}): SkillInfo {
  return {
    id: `custom:local-${i}`,
    name: `local-${i}`,
    description: `本地技能 ${i}`,
    is_enabled: true,
    is_builtin: false,
    content: null,
    source: 'CUSTOM',
    updated_time: null,
    version: null,
    author: null,
    import_source: 'MY_CREATE',
    ...changes,
  };
}

async function mountPage(): Promise<VueWrapper> {
  const wrapper = mount(SkillsListPage, { global: { plugins: [kit] }, attachTo: document.body });
  await vi.waitUntil(() => cards(wrapper, 'square').length > 0);
  return wrapper;
}

async function openMine(wrapper: VueWrapper, subTab: 'installed' | 'imported'): Promise<void> {
  const tab = wrapper.findAll('.vexlo-tabs-tab').find((t) => t.text().includes('我的技能'))!;
  await tab.trigger('click');
  await vi.waitUntil(() => calls('get_skills_list').length > 0);
  if (subTab === 'imported') await wrapper.find('[data-sub-tab="imported"]').trigger('click');
  await flushPromises();
  await vi.waitUntil(() => !wrapper.find('.vexlo-spin').exists());
}

async function chooseMenuItem(wrapper: VueWrapper, card: ReturnType<VueWrapper['find']>, label: string): Promise<void> {
  await card.find('.skill-card-more').trigger('mouseenter');
  await vi.waitUntil(() => document.querySelector('.vexlo-dropdown-item'));
  const item = [...document.querySelectorAll<HTMLElement>('.vexlo-dropdown-item')].find((el) => el.textContent?.trim() === label);
  if (!item) throw new Error(`no menu item ${label}`);
  item.click();
  await flushPromises();
  void wrapper;
}

describe('market tab', () => {
  it('mounts with init_skills, 50 cards, the total, and the update badge for another installed version', async () => {
    backend.state.skills.installed = [
      { id: 'mk_002', name: 'market-skill-002', version: '0.9.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
      { id: 'mk_003', name: 'market-skill-003', version: '0.1.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
      { id: 'mk_003', name: 'market-skill-003', version: '1.0.0', source: 'OFFICIAL', updated_time: 2, is_enabled: 1 },
    ];
    const wrapper = await mountPage();
    expect(calls('init_skills')).toHaveLength(1);
    expect(cards(wrapper, 'square')).toHaveLength(50);
    expect(wrapper.find('[data-source="all"]').text()).toBe('全部 (120个)');
    expect(listBodies()[0]).toEqual({ pageNo: 1, pageSize: 50, keyword: '', skillIds: ['mk_002', 'mk_003', 'mk_003'] });

    const updated = wrapper.find('[data-skill-id="mk_002"]');
    expect(updated.find('img[alt="已安装"]').exists()).toBe(true);
    expect(updated.find('.skill-card-update').exists()).toBe(true);
    // The last entry of an id counts: same version, no badge.
    expect(wrapper.find('[data-skill-id="mk_003"] .skill-card-update').exists()).toBe(false);
    await chooseMenuItem(wrapper, updated, '更新');
    await vi.waitUntil(() => calls('download_and_install_skill').length === 1);
    await vi.waitUntil(() => !wrapper.find('[data-skill-id="mk_002"] .skill-card-update').exists());
    expect(toasts).toContainEqual(['success', '技能已安装']);
  });

  it('narrows by category, source, status and a blanks-only search, with the total cleared on a source click', async () => {
    const wrapper = await mountPage();
    await wrapper.find('[data-category="dev"]').trigger('click');
    await vi.waitUntil(() => listBodies().length === 2);
    expect(listBodies()[1]).toMatchObject({ category: 'dev', pageNo: 1 });
    await wrapper.find('[data-source="USER_SHARE"]').trigger('click');
    expect(wrapper.find('[data-source="USER_SHARE"]').text()).toBe('用户分享 (0个)');
    await vi.waitUntil(() => listBodies().length === 3);
    expect(listBodies()[2]).toEqual({ pageNo: 1, pageSize: 50, keyword: '', category: 'dev', source: 'USER_SHARE', skillIds: [] });
    // Clicking the active tag again goes back to every category.
    await wrapper.find('[data-category="dev"]').trigger('click');
    await vi.waitUntil(() => listBodies().length === 4);
    expect(listBodies()[3]).not.toHaveProperty('category');

    await wrapper.find('.skills-search input').setValue('   ');
    expect(listBodies()).toHaveLength(4);
    await vi.waitUntil(() => listBodies().length === 5);
    expect(listBodies()[4]?.keyword).toBe('');
    cloud.setFixture('marketSkills', []);
    await wrapper.find('.skills-search input').setValue('  x ');
    await vi.waitUntil(() => listBodies().length === 6);
    expect(listBodies()[5]?.keyword).toBe('x');
    await vi.waitUntil(() => wrapper.text().includes('未找到匹配的技能'));
    await wrapper.find('.skills-search input').setValue('   ');
    await vi.waitUntil(() => listBodies().length === 7);
    await vi.waitUntil(() => wrapper.text().includes('技能广场暂无数据'));
  });

  it('installs a same-name row only after the overwrite confirmation, and marks the other rows of that name', async () => {
    const fixture = (await import('../../../../tools/cloud/cloud.mjs')).marketSkillsFixture(4);
    fixture[3] = { ...fixture[3]!, name: fixture[0]!.name, version: '', author: '', source: undefined };
    cloud.setFixture('marketSkills', fixture);
    backend.state.skills.installed = [{ id: 'mk_001', name: 'market-skill-001', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 }];
    const wrapper = await mountPage();
    const card = wrapper.find('[data-skill-id="mk_004"]');
    await card.trigger('mouseenter');
    await card.find('.skill-card-install').trigger('click');
    await vi.waitUntil(() => document.body.textContent?.includes('检测到同名技能'));
    expect(document.body.textContent).toContain(' 当前已安装名为 market-skill-001 的技能 ');
    expect(calls('download_and_install_skill')).toHaveLength(0);
    const confirm = [...document.querySelectorAll<HTMLElement>('.overwrite-confirm button')].find((b) => b.textContent?.includes('覆盖安装'))!;
    confirm.click();
    await vi.waitUntil(() => cloud.installRecords().length === 1);
    expect(calls('download_and_install_skill')).toEqual([
      { skillId: 'mk_004', name: 'market-skill-001', version: '1.0.0', address: `${cloud.url}/skill-files/mk_004.zip`, source: 'OFFICIAL', author: '' },
    ]);
    expect(cloud.installRecords()).toEqual([{ skillId: 'mk_004', body: {} }]);
    expect(refreshes()).toBe(1);
    await flushPromises();
    expect(wrapper.find('[data-skill-id="mk_004"] img[alt="已安装"]').exists()).toBe(true);
    expect(wrapper.find('[data-skill-id="mk_001"] img[alt="已安装"]').exists()).toBe(false);
  });

  it('uninstalls from the market tab with delete_builtin_skill whatever sub-tab "我的技能" was left on', async () => {
    backend.state.skills.installed = [{ id: 'mk_001', name: 'market-skill-001', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 }];
    const wrapper = await mountPage();
    await openMine(wrapper, 'imported');
    await wrapper.findAll('.vexlo-tabs-tab').find((t) => t.text().includes('技能广场'))!.trigger('click');
    await vi.waitUntil(() => cards(wrapper, 'square').length === 50);
    // The menu item uninstalls at once: no question comes first.
    await chooseMenuItem(wrapper, wrapper.find('[data-skill-id="mk_001"]'), '卸载');
    await vi.waitUntil(() => toasts.some(([, text]) => text === '技能已卸载'));
    expect(document.querySelector('.vexlo-modal-confirm')).toBeNull();
    expect(calls('delete_builtin_skill')).toEqual([{ name: 'market-skill-001' }]);
    expect(calls('delete_custom_skill_by_name')).toEqual([]);
    expect(wrapper.find('[data-skill-id="mk_001"] img[alt="已安装"]').exists()).toBe(false);
  });

  it('opens the detail with the market text, and with the failure line when it cannot load', async () => {
    const wrapper = await mountPage();
    await wrapper.find('[data-skill-id="mk_001"]').trigger('click');
    await vi.waitUntil(() => document.querySelector('.skill-detail-modal'));
    expect(document.querySelector('.skill-detail-modal')?.textContent).toContain('此页面仅供查看，不可编辑');
    cloud.failNext('GET', '/skills-marketplace/detail', 500);
    await wrapper.find('[data-skill-id="mk_002"]').trigger('click');
    await vi.waitUntil(() => document.querySelector('.skill-detail-modal .md-preview')?.textContent?.includes('无法加载技能详情'));
  });
});

describe('我的技能', () => {
  it('loads pages 2 and 3 of 120 by scrolling and then stops', async () => {
    backend.state.skills.local = Array.from({ length: 120 }, (_, i) => localSkill(i, { is_builtin: true, id: `builtin:local-${i}`, source: null, import_source: null }));
    const wrapper = await mountPage();
    await openMine(wrapper, 'installed');
    expect(wrapper.find('[data-sub-tab="installed"]').text()).toBe('我安装的 (120个)');
    expect(calls('get_skills_list')[0]).toEqual({ isBuiltin: true, pageNo: 1, pageSize: 50 });
    expect(wrapper.find('.skills-footer-line').element.textContent).toBe(' 下拉加载更多 ');
    const grid = wrapper.find('[data-grid="my"]');
    for (const expected of [100, 120, 120]) {
      await grid.trigger('scroll');
      await flushPromises();
      await vi.waitUntil(() => cards(wrapper, 'my').length === expected);
    }
    expect(calls('get_skills_list').map((b) => (b as { pageNo: number }).pageNo)).toEqual([1, 2, 3]);
  });

  it('addresses a custom skill by its folder, and shows a failed uninstall with the back end\'s text', async () => {
    backend.state.skills.local = [
      localSkill(1, { id: 'custom:evo-7f3a', name: 'weekly-digest' }),
      localSkill(2, { id: 'custom:weekly-digest', name: 'other-skill' }),
    ];
    backend.state.skills.contents['custom:evo-7f3a'] = '---\nname: weekly-digest\n---\n# 周报';
    const wrapper = await mountPage();
    await openMine(wrapper, 'imported');
    expect(calls('get_skills_list').at(-1)).toEqual({ isBuiltin: false, pageNo: 1, pageSize: 50 });
    const card = () => wrapper.find('[data-skill-id="custom:evo-7f3a"]');

    await card().trigger('click');
    await vi.waitUntil(() => document.querySelector('.skill-detail-modal .md-preview')?.textContent?.includes('周报'));
    expect(calls('get_skill_content')).toEqual([{ skillId: 'custom:evo-7f3a' }]);

    await chooseMenuItem(wrapper, card(), '禁用');
    await vi.waitUntil(() => toasts.some(([, text]) => text === '技能已禁用'));
    expect(calls('set_skill_enabled')).toEqual([{ skillId: 'custom:evo-7f3a', enabled: false }]);
    expect(refreshes()).toBe(1);

    backend.handle('delete_custom_skill_by_name', () => {
      throw "自定义技能 'evo-7f3a' 不存在";
    });
    await chooseMenuItem(wrapper, card(), '卸载');
    await vi.waitUntil(() => toasts.some(([kind]) => kind === 'error'));
    expect(toasts.at(-1)).toEqual(['error', "操作失败: 自定义技能 'evo-7f3a' 不存在"]);
    expect(console.error).toHaveBeenCalledWith('卸载技能失败:', "自定义技能 'evo-7f3a' 不存在");
    expect(calls('delete_custom_skill_by_name')).toEqual([{ name: 'evo-7f3a' }]);
    // Nothing was asked, and the card stays.
    expect(document.querySelector('.vexlo-modal-confirm')).toBeNull();
    await vi.waitUntil(() => !wrapper.find('.vexlo-spin').exists());
    expect(card().exists()).toBe(true);
  });

  it('sends a blanks-only search as no search and names the empty sub-tab', async () => {
    const wrapper = await mountPage();
    await openMine(wrapper, 'imported');
    expect(wrapper.text()).toContain('暂无导入的技能，点击"导入技能"按钮添加');
    const input = wrapper.findAll('.skills-search input').at(1)!;
    await input.setValue('  ');
    await input.trigger('keydown', { key: 'Enter' });
    await vi.waitUntil(() => calls('get_skills_list').length === 3);
    expect(calls('get_skills_list').at(-1)).toEqual({ isBuiltin: false, pageNo: 1, pageSize: 50 });
    expect(wrapper.text()).toContain('暂无导入的技能，点击"导入技能"按钮添加');
  });
});
