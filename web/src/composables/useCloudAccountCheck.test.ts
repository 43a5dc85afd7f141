// The cloud account check as the sidebar runs it on mount, against the
// stand-in cloud in-process after a sign-in whose answer names no account.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { signIn, startStandInCloud, type StandInCloud } from '../../test-support/standInCloud';
import { forgetServerUrl } from '../api/serverUrl';
import NewLeftMenu from '../components/leftMenu/NewLeftMenu.vue';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import kit, { $Message } from '../kit';
import { setActiveRouter } from '../router/navigation';
import { useAuthStore } from '../stores/auth';
import { useBalanceStore } from '../stores/balance';
import { useConfigStore } from '../stores/config';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';

let cloud: StandInCloud;
let mock: MockBridge;
let errors: unknown[][];

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
  document.body.innerHTML = '';
  errors = [];
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  cloud.reset();
  cloud.setFixture('signInUserSubject', null);
  setActivePinia(createPinia());
  forgetServerUrl();
  // The engine calls of the sidebar meet the stand-in cloud's 404s: its lists stay empty.
  ({ mock } = installTestBackend({ config: { deviceId: 'dev-1' }, serverUrl: cloud.url }));
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/talk', name: 'talk', component: { render: () => null } }, { path: '/login', name: 'login', component: { render: () => null } }] });
  setActiveRouter(router);
  await router.push('/talk');
  await useConfigStore().loadConfig();
  await signIn(cloud);
  useBalanceStore().setSelectedProvider('pool-vantor');
});
afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
});

async function mountSidebar() {
  const wrapper = mount(NewLeftMenu, { global: { plugins: [kit] }, attachTo: document.body });
  await (wrapper.vm as unknown as { whenReady(): Promise<void> }).whenReady();
  await flushPromises();
  return wrapper;
}

const refreshes = () => cloud.requests().filter((r) => r.path === '/desktop/manager/auth/refresh');
const userIdInConfig = () => (useConfigStore().config as unknown as Record<string, unknown>).userId;

describe('cloud account check', () => {
  it('binds nothing without accounts', async () => {
    await mountSidebar();
    await vi.waitFor(() => expect(cloud.requests().some((r) => r.path === '/desktop/manager/user-subjects')).toBe(true));
    await flushPromises();
    expect(refreshes()).toEqual([]);
    expect(useAuthStore().userSubject).toBeNull();
  });

  it('re-issues the tokens for the one account, with its id and the pool, under the refresh token', async () => {
    cloud.setFixture('userSubjects', [{ userId: 'u-1', username: 'only', customerType: 1 }]);
    const refreshToken = useConfigStore().config!.refreshToken;
    await mountSidebar();
    await vi.waitFor(() => expect(useAuthStore().userSubject?.userId).toBe('u-1'));
    expect(refreshes()).toHaveLength(1);
    expect(refreshes()[0]!.headers.authorization).toBe(`Bearer ${refreshToken}`);
    expect(refreshes()[0]!.body).toMatchObject({ deviceId: 'dev-1', userId: 'u-1', aiProvider: 'pool-vantor' });
    expect(userIdInConfig()).toBe('u-1');
  });

  it('with two accounts waits behind a critical popup, goes before a normal one, and binds the one chosen', async () => {
    cloud.setFixture('userSubjects', [
      { userId: 'u-1', username: '集团账号', customerType: 0 },
      { userId: 'u-2', username: '个人账号', customerType: 9 },
    ]);
    const queue = usePopupQueueStore();
    const normal = vi.fn();
    queue.enqueue({ id: 'critical-first', priority: 'critical', show: () => undefined });
    queue.enqueue({ ...POPUPS.missedTasksModal, show: normal });
    await mountSidebar();
    await vi.waitFor(() => expect(queue.queue.map((e) => e.id)).toEqual(['critical-first', 'user-select-modal', 'missed-tasks-modal']));
    expect(document.querySelector('.user-select-modal')).toBeNull();

    queue.dequeue('critical-first');
    await flushPromises();
    const dialog = document.querySelector('.user-select-modal')!;
    expect(dialog.querySelector('.vexlo-modal-header')?.textContent).toBe('选择Nimbrel账号进行绑定');
    expect(dialog.querySelector('.vexlo-modal-close')).toBeNull();
    expect([...dialog.querySelectorAll('.user-select-row')].map((r) => r.textContent)).toEqual(['集团账号政企集团客户', '个人账号其他客户']);
    expect(dialog.querySelector('.user-select-row-active')?.textContent).toContain('集团账号');

    dialog.querySelectorAll<HTMLElement>('.user-select-row')[1]!.click();
    await flushPromises();
    dialog.querySelector<HTMLButtonElement>('.user-select-ok')!.click();
    await vi.waitFor(() => expect(queue.currentActiveId).toBe('missed-tasks-modal'));
    expect(refreshes().at(-1)!.body).toMatchObject({ userId: 'u-2' });
    expect(userIdInConfig()).toBe('u-2');
    expect(useAuthStore().userSubject?.userId).toBe('u-2');
    expect(normal).toHaveBeenCalledOnce();
    expect(document.querySelector('.user-select-modal')).toBeNull();
  });

  it('keeps the dialog open when the refresh fails, and logs it', async () => {
    cloud.setFixture('userSubjects', [
      { userId: 'u-1', username: 'a', customerType: 2 },
      { userId: 'u-2', username: 'b', customerType: 3 },
    ]);
    await mountSidebar();
    await vi.waitFor(() => expect(document.querySelector('.user-select-modal')).not.toBeNull());
    cloud.failNext('POST', '/auth/refresh', 500);
    document.querySelector<HTMLButtonElement>('.user-select-ok')!.click();
    await vi.waitFor(() => expect(errors.some((e) => e[0] === 'confirmUserSelect error:')).toBe(true));
    expect(document.querySelector('.user-select-modal')).not.toBeNull();
    expect(usePopupQueueStore().currentActiveId).toBe('user-select-modal');
  });
});
