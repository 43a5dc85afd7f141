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
    await vi.waitUntil(() => wrapper.text().includes('seven'));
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
    await vi.waitUntil(() => router.currentRoute.value.path === '/schedule');
  });

  it('writes enterBreak true for "ctrlEnter" and backOpen from the switch', async () => {
    const wrapper = mount(ShortcutPage, { global: { plugins: [kit, router] } });
    const vm = wrapper.vm as unknown as { chooseSendMode(v: string): void; toggleBackOpen(v: boolean): void };
    vm.chooseSendMode('ctrlEnter');
    vm.toggleBackOpen(false);
    await flushPromises();
    expect(backend.state.config).toMatchObject({ enterBreak: true, backOpen: false });
    expect(wrapper.text()).toContain('关闭');
    expect(wrapper.text()).toContain('Ctrl+回车');
  });
});
