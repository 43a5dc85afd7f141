import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import { signIn, startStandInCloud, type StandInCloud } from '../../../test-support/standInCloud';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { setActiveRouter } from '../../router/navigation';
import { routes } from '../../router/routes';
import { useAuthStore } from '../../stores/auth';
import { useBalanceStore } from '../../stores/balance';
import { useCompanionStore } from '../../stores/companion';
import { useConfigStore } from '../../stores/config';
import AccountPage from './AccountPage.vue';
import SettingPage from './SettingPage.vue';
import ShortcutPage from './ShortcutPage.vue';
import UsagePage from './UsagePage.vue';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let router: Router;

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
  // The home shell loads on first navigation; loaded here, the tests time only themselves.
  await import('../home/NewIndex.vue');
}, 60_000);
afterAll(() => cloud.close());

beforeEach(async () => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  cloud.reset();
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1', aiProvider: 'pool-gone' } }));
  router = createRouter({ history: createMemoryHistory(), routes });
  setActiveRouter(router);
  await useConfigStore().loadConfig();
  await signIn(cloud);
});
afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('balance store', () => {
  it('replaces a pool no longer offered with the first one and writes it back', async () => {
    const balance = useBalanceStore();
    await balance.setAiProviders();
    expect(balance.selectedProvider).toBe('pool-default');
    expect(balance.selectedProviderType).toBe('DEFAULT');
    expect(backend.state.config?.aiProvider).toBe('pool-default');
  });

  it('selects nothing from an empty provider list', async () => {
    cloud.setFixture('providers', []);
    const balance = useBalanceStore();
    await balance.setAiProviders();
    expect(balance.selectedProvider).toBe('');
    expect(backend.state.config?.aiProvider).toBe('pool-gone');
  });

  it('reads a plan record and resets the figures on an empty plan array', async () => {
    const balance = useBalanceStore();
    cloud.setFixture('plansByPool', { p1: [{ dayUsedCount: 3, dayInitCount: 10, autoRenew: true, resourceStatus: 'MONTH_USING', chaGroupName: 'Pro' }] });
    await balance.setUsageInfo('p1');
    expect(balance.usageInfo).toMatchObject({ dayUsedCount: 3, dayInitCount: 10, isOrdered: true, isAutoRew: true, planName: 'Pro' });
    await balance.setUsageInfo('p2');
    expect(balance.usageInfo).toMatchObject({ dayUsedCount: 0, isOrdered: false, planName: '' });
  });
});

describe('account page', () => {
  it('shows customer type 7 as "其他客户"', async () => {
    cloud.setFixture('userSubjects', [{ userId: 'u7', username: 'seven', customerType: 7 }]);
    const wrapper = mount(AccountPage, { global: { plugins: [kit, router] } });
    await vi.waitUntil(() => wrapper.text().includes('seven'), { timeout: 5000 });
    expect(wrapper.text()).toContain('其他客户');
  });

  it('signs out with the cloud stopped: a warning, blank tokens, the sign-in route', async () => {
    const wrapper = mount(AccountPage, { global: { plugins: [kit, router] } });
    await flushPromises();
    const { startCloud } = await import('../../../../tools/cloud/cloud.mjs');
    const gone = await startCloud({ print: () => undefined });
    await gone.close();
    const { overrideSettings } = await import('../../settings');
    overrideSettings({ cloudBaseUrl: gone.url });
    try {
      await (wrapper.vm as unknown as { signOut(): Promise<void> }).signOut();
    } finally {
      overrideSettings({ cloudBaseUrl: cloud.url });
    }
    expect(console.warn).toHaveBeenCalledWith('logout:', expect.objectContaining({ status: 0 }));
    expect(backend.state.config).toMatchObject({ token: '', refreshToken: '' });
    expect(router.currentRoute.value.name).toBe('login');
  });
});

describe('usage page', () => {
  it('re-issues the token for a chosen pool, writes it to the configuration and shows each kind of pool\'s figures', async () => {
    cloud.setFixture('providers', [
      { provider: 'pool-default', providerName: '默认资源池', providerType: 'DEFAULT' },
      { provider: 'pool-ent', providerName: '企业资源池', providerType: 'FREE' },
      { provider: 'pool-vantor', providerName: 'Vantor资源池', providerType: 'VANTOR' },
    ]);
    cloud.setFixture('credit', { remainTokens: 1000, totalTokens: 0, expireTime: '2099-12-31 23:59:59' });
    cloud.setFixture('freeUsage', { totalCalls: 1234, totalTokens: 5678901 });
    cloud.setFixture('plansByPool', {
      'pool-vantor': [{ dayUsedCount: 12, dayInitCount: 100, dayRefreshTime: 3600, weekUsedCount: 0, weekInitCount: 500, monthUsedCount: 120, monthInitCount: 100, resourceStatus: 'MONTH_USING', chaGroupName: 'Vantor Pro', autoRenew: false, instanceId: 'ins-1' }],
    });
    // The boot has filled the provider list before any settings page opens.
    await useBalanceStore().setAiProviders();
    const wrapper = mount(UsagePage, { global: { plugins: [kit, router] }, attachTo: document.body });
    const refreshes = () => cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).map((r) => (r.body as { aiProvider?: string }).aiProvider);
    const section = (name: string) => wrapper.find(`.usage-${name}`);
    // The texts as read, blanks between the elements aside.
    const read = (name: string) => section(name).text().replace(/\s+/g, '');
    const wait = (check: () => boolean) => vi.waitUntil(check, { timeout: 20_000 });

    await wait(() => section('default').exists() && section('default').text().includes('1,000 tokens'));
    expect(read('default')).toContain('已使用免费额度/总免费额度0tokens/1,000tokens');
    expect(read('default')).toContain('已使用0%');
    await wait(() => refreshes().length === 1);
    expect(refreshes()).toEqual(['pool-default']);
    expect(backend.state.config?.aiProvider).toBe('pool-default');

    const choose = async (label: string) => {
      await wrapper.find('.usage-pool-select .vexlo-select-selection').trigger('click');
      await flushPromises();
      [...document.querySelectorAll<HTMLElement>('.vexlo-select-item')].find((o) => o.textContent?.trim() === label)!.click();
      await flushPromises();
    };
    await choose('企业资源池');
    await wait(() => section('free').exists() && section('free').text().includes('5,678,901') && refreshes().length === 2);
    expect(read('free')).toBe('服务用量Token消耗总量5,678,901tokensAPI请求次数1,234次');
    expect(wrapper.find('.usage-badge').text()).toBe('企业用户');
    expect(refreshes()).toEqual(['pool-default', 'pool-ent']);
    expect(backend.state.config?.aiProvider).toBe('pool-ent');

    await choose('Vantor资源池');
    await wait(() => section('paid').exists() && refreshes().length === 3);
    const paid = read('paid');
    for (const line of ['付费服务用量', '生效中', '近5小时请求次数（已请求/可请求总数）', '(01时后刷新)', '12%', '12/100', '(当前时段暂无用量)', '近1月请求次数（已请求/可请求总数）', '120/100']) {
      expect(paid).toContain(line);
    }
    expect(wrapper.find('.usage-plan').text()).toBe('Vantor Pro');
    expect(refreshes()).toEqual(['pool-default', 'pool-ent', 'pool-vantor']);
    expect(backend.state.config?.aiProvider).toBe('pool-vantor');
    wrapper.unmount();
  });
});

describe('settings shell and shortcut page', () => {
  it('hides the evolution entry for a remote site and keeps "from" across sub-pages', async () => {
    await router.push({ name: 'settingAccount', query: { from: '/schedule' } });
    const wrapper = mount(SettingPage, { global: { plugins: [kit, router] } });
    await flushPromises();
    expect(wrapper.find('[data-route="settingEvolution"]').exists()).toBe(true);
    expect(wrapper.find('[data-route="settingAccount"]').classes()).toContain('active');
    useCompanionStore().siteType = 'site-42';
    await flushPromises();
    expect(wrapper.find('[data-route="settingEvolution"]').exists()).toBe(false);

    await wrapper.find('[data-route="settingShortcut"]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value).toMatchObject({ name: 'settingShortcut', query: { from: '/schedule' } });
    await wrapper.find('.setting-back').trigger('click');
    await vi.waitUntil(() => router.currentRoute.value.path === '/schedule', { timeout: 5000 });
  });

  it('writes enterBreak true when the user picks the Shift/Ctrl option, and backOpen from the switch', async () => {
    const wrapper = mount(ShortcutPage, { global: { plugins: [kit, router] }, attachTo: document.body });
    await flushPromises();
    const shown = () => wrapper.find('.shortcut-select .vexlo-select-selection').text();
    expect(shown()).toBe('回车发送');
    await wrapper.find('.shortcut-select .vexlo-select-selection').trigger('click');
    await flushPromises();
    const options = [...document.querySelectorAll<HTMLElement>('.vexlo-select-item')];
    expect(options.map((o) => o.querySelector('.shortcut-option-title')?.textContent)).toEqual(['回车发送', 'Shift+回车或Ctrl+回车发送']);
    options[1]!.click();
    await flushPromises();
    expect(shown()).toBe('Shift+回车或Ctrl+回车发送');
    await wrapper.find('.shortcut-switch .vexlo-switch').trigger('click');
    await flushPromises();
    expect(backend.state.config).toMatchObject({ enterBreak: true, backOpen: false });
    expect(wrapper.find('.shortcut-switch').text()).toBe('关闭');
    wrapper.unmount();
  });
});
