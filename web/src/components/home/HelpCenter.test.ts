// The plan badge against the stand-in cloud in-process: what an opening
// refreshes, in which order, and what the panel then offers.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import { signIn, startStandInCloud, type StandInCloud } from '../../../test-support/standInCloud';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { setActiveRouter } from '../../router/navigation';
import { CONSOLE_URLS } from '../../settings';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';
import HelpCenter from './HelpCenter.vue';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let router: Router;

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

async function signedIn(config: Record<string, unknown>): Promise<void> {
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1', ...config } }));
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/talk', '/setting/usage', '/login'].map((path) => ({ path, name: path === '/setting/usage' ? 'settingUsage' : path.slice(1), component: { render: () => null } })),
  });
  setActiveRouter(router);
  await router.push('/talk');
  await useConfigStore().loadConfig();
  await signIn(cloud);
}

beforeEach(() => {
  document.body.innerHTML = '';
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  cloud.reset();
  setActivePinia(createPinia());
});
afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
});

async function mountBadge(): Promise<VueWrapper> {
  const wrapper = mount(HelpCenter, { global: { plugins: [kit, router] }, attachTo: document.body });
  await vi.waitFor(() => expect(cloud.requests().some((r) => r.path.endsWith('/credits/exp-credit'))).toBe(true));
  await flushPromises();
  return wrapper;
}

/** Hovers the badge and resolves with the cloud calls the opening made, in order. */
async function open(wrapper: VueWrapper): Promise<string[]> {
  const seen = cloud.requests().length;
  await wrapper.trigger('mouseenter');
  await vi.waitFor(() => expect(document.querySelector('.help-center-panel')).not.toBeNull());
  await vi.waitFor(() => expect(cloud.requests().slice(seen).some((r) => r.path.includes('/subscriptions/vantor'))).toBe(true));
  await flushPromises();
  return cloud.requests().slice(seen).map((r) => r.path.replace('/desktop/manager', ''));
}

const panel = () => document.querySelector('.help-center-panel')!;
const click = async (selector: string) => {
  panel().querySelector<HTMLElement>(selector)!.click();
  await flushPromises();
};

describe('plan badge', () => {
  it('without a bound account: the free credit, refreshed balance first, and the way to register', async () => {
    await signedIn({});
    const wrapper = await mountBadge();
    expect(wrapper.text()).toBe('免费版');
    expect(await open(wrapper)).toEqual(['/credits/exp-credit', '/subscriptions/ai-providers', '/subscriptions/vantors/pool-default']);
    expect(panel().textContent).toContain('服务来源默认资源池');
    expect(panel().textContent).toContain('余额1,000,000 tokens');
    expect(panel().textContent).toContain('未绑定Nimbrel账号，您可以');
    await click('.hc-register');
    expect(backend.state.opened).toEqual([CONSOLE_URLS.register]);
  });

  it('in paid mode: the three periods, the status, the renewal link, and the way to the usage page', async () => {
    cloud.setFixture('userSubjects', [{ userId: 'u-1', username: 'bound', customerType: 3 }]);
    cloud.setFixture('plansByPool', {
      'pool-vantor': [
        { dayUsedCount: 120, dayInitCount: 100, dayRefreshTime: 93784, weekUsedCount: 950, weekInitCount: 1000, weekRefreshTime: 60, monthUsedCount: 0, monthInitCount: 5000, resourceStatus: 'MONTH_USING', instanceId: 'ins-7', expireTime: '2099-01-31 00:00:00' },
      ],
    });
    await signedIn({ aiProvider: 'pool-vantor' });
    const wrapper = await mountBadge();
    // Nothing is selected before the provider list first loads: that opening refreshes the balance too.
    expect(await open(wrapper)).toEqual(['/credits/exp-credit', '/subscriptions/ai-providers', '/subscriptions/vantors/pool-vantor']);
    await wrapper.trigger('mouseleave');
    await vi.waitFor(() => expect(document.querySelector('.help-center-panel')).toBeNull());
    expect(await open(wrapper)).toEqual(['/subscriptions/ai-providers', '/subscriptions/vantors/pool-vantor']);
    expect(wrapper.text()).toContain('付费版');
    const blocks = [...panel().querySelectorAll('.hc-usage')].map((b) => b.textContent);
    expect(blocks).toEqual([
      ' 近5小时用量 (1天2时3分钟后刷新)0%120/100',
      ' 近1周用量 (1分钟后刷新)95%950/1,000',
      ' 近1月用量  (当前时段暂无用量) 0%0/5,000',
    ]);
    const bars = [...panel().querySelectorAll<HTMLElement>('.vexlo-progress-bg')].map((b) => [b.style.height, b.style.background]);
    expect(bars.map(([height]) => height)).toEqual(['6px', '6px', '6px']);
    expect(bars[1]![1]).toContain('rgb(230, 58, 46)');
    expect(bars[0]![1]).toContain('rgb(26, 106, 255)');
    expect(panel().querySelector('.hc-paid')?.textContent).toBe('付费版生效中');

    await click('.hc-renew');
    expect(backend.state.opened).toEqual([`${CONSOLE_URLS.renewal}?instanceId=ins-7&poolId=default`]);
    await click('.hc-usage-page');
    expect(router.currentRoute.value.name).toBe('settingUsage');
    await vi.waitFor(() => expect(document.querySelector('.help-center-panel')).toBeNull());
  });
});
