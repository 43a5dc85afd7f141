// The Ombrix dashboard over the test back end: the engine's switch through scripted
// engine answers, the dashboard and skill texts through the skills commands.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EvolutionSkillInfo } from '../../api/evolution';
import { installTestBackend, type ScriptedAnswer, type ScriptedRequest, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit from '../../kit';
import { $Message } from '../../kit/message';
import { useCompanionStore } from '../../stores/companion';
import type { Companion } from '../../utils/companionRecord';
import SkillDetailModal from '../skills/components/SkillDetailModal.vue';
import EvolutionPage from './EvolutionPage.vue';

enableAutoUnmount(afterEach);

let backend: TestBackend;
let mock: MockBridge;
let said: string[];
let patches: boolean[];
/** Answers the engine's evolution route; replaced per test. */
let engine: (request: ScriptedRequest) => ScriptedAnswer | Promise<ScriptedAnswer>;

const json = (value: unknown, status = 200): ScriptedAnswer => ({
  status,
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify(value),
});

function entry(n: number, fields: Partial<EvolutionSkillInfo> = {}): EvolutionSkillInfo {
  return {
    id: `custom:evo-${n}`,
    name: `skill-${n}`,
    description: `第 ${n} 个`,
    is_enabled: true,
    version: null,
    author: null,
    created_time: 1_760_000_000,
    updated_time: 1_760_000_000 - n,
    proxy_id: null,
    session_id: `ses_${n}`,
    proxy_name: '研究员',
    session_name: `对话 ${n}`,
    ...fields,
  };
}

function script(data: EvolutionSkillInfo[], counts = { today_count: 1, week_count: 2, month_count: 3 }): void {
  backend.state.skills.evolution = { ...counts, data };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  setActivePinia(createPinia());
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  said = [];
  for (const kind of ['success', 'error'] as const) {
    vi.spyOn($Message, kind).mockImplementation(((text: unknown) => void said.push(`${kind}:${String(text)}`)) as never);
  }
  patches = [];
  engine = (request) => {
    if (request.method === 'PATCH') {
      const enabled = (JSON.parse(new TextDecoder().decode(request.body)) as { skillSummaryEnabled: boolean }).skillSummaryEnabled;
      patches.push(enabled);
      return json({ skillSummaryEnabled: enabled });
    }
    return json({ skillSummaryEnabled: false });
  };
  ({ backend, mock } = installTestBackend({
    http: (request) => (new URL(request.url).pathname === '/config/evolution' ? engine(request) : { status: 404, body: 'no route' }),
  }));
});
afterEach(() => {
  mock.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await flushPromises();
  }
}

async function mountPage(): Promise<VueWrapper> {
  const wrapper = mount(EvolutionPage, { global: { plugins: [kit] }, attachTo: document.body });
  await settle();
  return wrapper;
}

const switchOf = (wrapper: VueWrapper) => wrapper.find('.evo-switch');
const dashboardCalls = () => backend.calls.filter((c) => c.cmd === 'get_evolution_dashboard').map((c) => c.body);

describe('EvolutionPage', () => {
  it('loads the switch and the first page side by side, and shows the four figures', async () => {
    script([entry(1), entry(2)]);
    const wrapper = await mountPage();
    expect(dashboardCalls()).toEqual([{ pageNo: 1, pageSize: 10 }]);
    expect(switchOf(wrapper).attributes('aria-checked')).toBe('false');
    expect(wrapper.findAll('.evo-figure-value').map((f) => f.text())).toEqual(['1', '2', '3', '2']);
    expect(wrapper.findAll('.evo-skill-name').map((n) => n.text())).toEqual(['skill-1', 'skill-2']);
  });

  describe('the summary switch', () => {
    // [case, asked, the engine's answer, toast]
    const answers: Array<[string, boolean, boolean, string]> = [
      ['off, answered off', false, false, 'success:已关闭技能总结沉淀'],
      ['off, answered on: the answer decides', false, true, 'success:已开启技能总结沉淀'],
    ];
    it.each(answers)('%s', async (_case, asked, answered, toast) => {
      engine = (request) => (request.method === 'PATCH' ? json({ skillSummaryEnabled: answered }) : json({ skillSummaryEnabled: !asked }));
      const wrapper = await mountPage();
      await switchOf(wrapper).trigger('click');
      await settle();
      expect(said).toEqual([toast]);
      expect(switchOf(wrapper).attributes('aria-checked')).toBe(String(answered));
    });

    it('shows the change at once and ignores another change while the update is in flight', async () => {
      let release: () => void = () => undefined;
      const held = new Promise<void>((resolve) => (release = resolve));
      engine = async (request) => {
        if (request.method !== 'PATCH') return json({ skillSummaryEnabled: true });
        patches.push(true);
        await held;
        return json({ skillSummaryEnabled: false });
      };
      const wrapper = await mountPage();
      await switchOf(wrapper).trigger('click');
      await settle();
      expect(switchOf(wrapper).attributes('aria-checked')).toBe('false');
      expect(switchOf(wrapper).classes()).toContain('vexlo-switch-loading');
      // The switch itself refuses clicks while loading; the page refuses the change as well.
      wrapper.findComponent({ name: 'ESwitch' }).vm.$emit('on-change', true);
      await settle();
      expect(switchOf(wrapper).attributes('aria-checked')).toBe('false');
      release();
      await settle();
      expect(patches).toHaveLength(1);
      expect(said).toEqual(['success:已关闭技能总结沉淀']);
      expect(switchOf(wrapper).classes()).not.toContain('vexlo-switch-loading');
    });

    it('restores the old value when the update fails, and takes changes again', async () => {
      engine = (request) => (request.method === 'PATCH' ? json({ message: 'engine down' }, 500) : json({ skillSummaryEnabled: true }));
      const wrapper = await mountPage();
      await switchOf(wrapper).trigger('click');
      await settle();
      expect(switchOf(wrapper).attributes('aria-checked')).toBe('true');
      expect(said).toEqual(['error:技能总结沉淀配置更新失败']);
      await switchOf(wrapper).trigger('click');
      await settle();
      expect(said).toHaveLength(2);
    });

    it('keeps its initial "on" when the config load fails', async () => {
      engine = () => ({ status: 502, body: 'bad gateway' });
      const wrapper = await mountPage();
      expect(switchOf(wrapper).attributes('aria-checked')).toBe('true');
      expect(said).toEqual([]);
    });
  });

  it('shows the local minute of the last update, and "-" without one', async () => {
    const at = new Date(2026, 0, 5, 9, 7, 42).getTime() / 1000;
    script([entry(1, { updated_time: at }), entry(2, { updated_time: 0 })]);
    const wrapper = await mountPage();
    expect(wrapper.findAll('.evo-skill-time').map((t) => t.text())).toEqual(['2026-01-05 09:07', '-']);
  });

  it('hides the pager and shows the empty state while there is nothing', async () => {
    script([]);
    const wrapper = await mountPage();
    expect(wrapper.find('.evo-pager').exists()).toBe(false);
    expect(wrapper.find('.evo-empty-title').text()).toBe('暂无沉淀的技能');
    script([entry(1)]);
    await wrapper.find('.evo-refresh').trigger('click');
    await settle();
    expect(wrapper.find('.evo-pager').exists()).toBe(true);
    expect(wrapper.find('.evo-empty').exists()).toBe(false);
  });

  it('goes back to page 1 on a size change, with one load', async () => {
    script(Array.from({ length: 45 }, (_, i) => entry(i + 1)));
    const wrapper = await mountPage();
    await wrapper.find('.evo-pager .vexlo-page-item[title="3"]').trigger('click');
    await settle();
    expect(wrapper.findAll('.evo-skill')).toHaveLength(10);
    expect(wrapper.find('.evo-skill-name').text()).toBe('skill-21');
    await wrapper.find('.evo-pager select').setValue('20');
    await settle();
    expect(dashboardCalls()).toEqual([
      { pageNo: 1, pageSize: 10 },
      { pageNo: 3, pageSize: 10 },
      { pageNo: 1, pageSize: 20 },
    ]);
    expect(wrapper.findAll('.evo-skill')).toHaveLength(20);
    expect(wrapper.find('.evo-pager .vexlo-page-item-active').text()).toBe('1');
  });

  it('keeps the dashboard on a failed load, and refreshes only while idle', async () => {
    script([entry(1)]);
    const wrapper = await mountPage();
    backend.handle('get_evolution_dashboard', () => Promise.reject('读取配置文件失败: bad'));
    await wrapper.find('.evo-refresh').trigger('click');
    await settle();
    expect(said).toEqual(['error:加载进化看板失败']);
    expect(wrapper.findAll('.evo-skill-name').map((n) => n.text())).toEqual(['skill-1']);

    backend.handle('get_evolution_dashboard', () => new Promise(() => undefined));
    await wrapper.find('.evo-refresh').trigger('click');
    await settle();
    expect(wrapper.find('.evo-loading').text()).toBe('正在加载...');
    await wrapper.find('.evo-refresh').trigger('click');
    await settle();
    expect(dashboardCalls()).toHaveLength(3);
  });

  describe('" 查看技能 "', () => {
    // [case, version, author, the record's version and author]
    const records: Array<[string, string | null, string | null, Record<string, string>]> = [
      ['without version and author', null, null, {}],
      ['with both', '1.2.0', 'ombrix', { version: '1.2.0', author: 'ombrix' }],
    ];
    it.each(records)('opens the read-only dialog on the evolution tab %s', async (_case, version, author, extra) => {
      script([entry(7, { id: 'custom:evo-7f3a', name: 'weekly-digest', version, author, updated_time: 1_765_000_000, is_enabled: false })]);
      backend.state.skills.contents['custom:evo-7f3a'] = '---\nname: weekly-digest\n---\n# 周报汇总';
      const wrapper = await mountPage();
      await wrapper.find('.evo-view').trigger('click');
      await settle();
      expect(backend.calls.filter((c) => c.cmd === 'get_skill_content').map((c) => c.body)).toEqual([{ skillId: 'custom:evo-7f3a' }]);
      const modal = wrapper.findComponent(SkillDetailModal);
      expect(modal.props('modelValue')).toBe(true);
      expect(modal.props('tab')).toBe('evolution');
      expect(modal.props('skillContent')).toBe('---\nname: weekly-digest\n---\n# 周报汇总');
      expect(modal.props('skill')).toStrictEqual({
        id: 'custom:evo-7f3a',
        name: 'weekly-digest',
        description: '第 7 个',
        is_enabled: false,
        is_builtin: false,
        source: 'CUSTOM',
        ...extra,
        updated_time: '1765000000',
      });
    });

    it('keeps the dialog closed when the text cannot be read', async () => {
      script([entry(1)]);
      const wrapper = await mountPage();
      await wrapper.find('.evo-view').trigger('click');
      await settle();
      expect(said).toEqual(['error:加载技能详情失败']);
      expect(wrapper.findComponent(SkillDetailModal).props('modelValue')).toBe(false);
    });
  });

  it('draws the persona avatar by the persona list: picture, gradient, unknown gradient, none', async () => {
    useCompanionStore().companions = [
      { id: 'p-pic', avatar: 'https://example.invalid/a.png' },
      { id: 'p-grad', avatar: 'gradient_2' },
      { id: 'p-odd', avatar: 'gradient_99' },
      { id: 'p-none' },
    ] as Companion[];
    // [proxy_id, image source, background, initial]
    const table: Array<[string | null, string | null, boolean, string]> = [
      ['p-pic', 'https://example.invalid/a.png', false, ''],
      ['p-grad', null, true, '研'],
      ['p-odd', null, false, '研'],
      ['p-none', null, false, '研'],
      ['p-missing', null, false, '研'],
      [null, null, false, '研'],
    ];
    script(table.map(([proxy], i) => entry(i + 1, { proxy_id: proxy })));
    const wrapper = await mountPage();
    const avatars = wrapper.findAll('.evo-avatar');
    expect(
      avatars.map((a) => [
        a.element.tagName === 'IMG' ? a.attributes('src')! : null,
        (a.element as HTMLElement).style.background.includes('linear-gradient'),
        a.element.tagName === 'IMG' ? '' : a.text(),
      ]),
    ).toEqual(table.map(([, src, gradient, initial]) => [src, gradient, initial]));
  });
});
