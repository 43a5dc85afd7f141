import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Router } from 'vue-router';
import { startStandInCloud, testRouter, type StandInCloud } from '../../../test-support/standInCloud';
import { installTestBackend, type TestBackend, type TestBackendOptions } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';
import Login from './Login.vue';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let router: Router;

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

async function setup(options: TestBackendOptions = {}) {
  cloud.reset();
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1' }, ...options }));
  router = await testRouter('/login');
  await useConfigStore().loadConfig();
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
});
afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
});

type LoginVm = {
  form: { phone: string; captcha: string; agree: boolean };
  countdown: number;
  getCaptcha(): Promise<void>;
  signIn(): Promise<void>;
};

function mountLogin() {
  const wrapper = mount(Login, { global: { plugins: [kit, router] }, attachTo: document.body });
  return { wrapper, vm: wrapper.vm as unknown as LoginVm };
}

describe('sign-in page', () => {
  it.each([
    ['12800138000', false],
    ['13800138000', true],
    ['1380013800', false],
  ])('a code request for %s is sent: %s', async (phone, sent) => {
    await setup();
    const { vm, wrapper } = mountLogin();
    vm.form.phone = phone;
    await vm.getCaptcha();
    await flushPromises();
    expect(cloud.codes().length).toBe(sent ? 1 : 0);
    expect(wrapper.text().includes('手机号格式不正确')).toBe(!sent);
    if (sent) {
      expect(cloud.codes()[0]!.phone).toBe(phone);
      expect(wrapper.text()).toMatch(/重新获取（\d+s）/);
    }
  });

  it('gives the link back at once when the code request fails', async () => {
    await setup();
    cloud.failNext('POST', '/auth/captcha', 500, { errorMessage: '短信服务繁忙' });
    const { vm, wrapper } = mountLogin();
    vm.form.phone = '13800138000';
    await vm.getCaptcha();
    await flushPromises();
    expect(vm.countdown).toBe(0);
    expect(wrapper.text()).toContain('发送验证码');
    expect($Message.error).toHaveBeenCalledWith({ content: '短信服务繁忙', duration: 3 });
  });

  it('shows "设备ID为空，无法登录" and stops the countdown when there is no device id, sending nothing', async () => {
    await setup({ config: { deviceId: null } });
    const { vm } = mountLogin();
    vm.form.phone = '13800138000';
    await vm.getCaptcha();
    await flushPromises();
    expect(vm.countdown).toBe(0);
    expect($Message.error).toHaveBeenCalledWith({ content: '设备ID为空，无法登录', duration: 3 });
    expect(cloud.requests()).toEqual([]);
  });

  it('asks for the agreement and signs in with the issued code, then goes home', async () => {
    await setup();
    const { vm, wrapper } = mountLogin();
    vm.form.phone = '13800138000';
    await vm.getCaptcha();
    vm.form.captcha = cloud.codes()[0]!.code;
    await vm.signIn();
    await flushPromises();
    expect(wrapper.text()).toContain('请阅读并同意上述协议');
    expect(cloud.requests().filter((r) => r.path.endsWith('/auth/login'))).toHaveLength(0);

    vm.form.agree = true;
    await vm.signIn();
    await flushPromises();
    expect(useAuthStore().token).toMatch(/^at-/);
    expect(backend.state.config?.refreshToken).toMatch(/^rt-/);
    expect(router.currentRoute.value.name).toBe('home');
    const logged = JSON.stringify(vi.mocked(console.log).mock.calls);
    expect(logged).not.toContain(cloud.codes()[0]!.code);
    expect(logged).not.toContain(useAuthStore().token!);
  });

  it.each([
    ['a wrong code, which the cloud refuses', undefined, 'log'],
    ['a cloud that fails', 500, 'error'],
  ] as const)('logs a sign-in failed by %s as a line of level %s', async (_name, failure, level) => {
    await setup();
    if (failure !== undefined) cloud.failNext('POST', '/auth/login', failure, { errorMessage: '服务繁忙' });
    const { vm } = mountLogin();
    Object.assign(vm.form, { phone: '13800138000', captcha: '000000', agree: true });
    await vm.signIn();
    await flushPromises();
    expect(cloud.requests().filter((r) => r.path.endsWith('/auth/login'))).toHaveLength(1);
    const failedAt = (calls: unknown[][]): number => calls.filter((call) => call[0] === '登录失败').length;
    expect(failedAt(vi.mocked(console.log).mock.calls)).toBe(level === 'log' ? 1 : 0);
    expect(failedAt(vi.mocked(console.error).mock.calls)).toBe(level === 'error' ? 1 : 0);
  });

  it('registers the quit listener with its own decider and removes it when unmounted', async () => {
    await setup();
    const { wrapper } = mountLogin();
    await flushPromises();
    expect(mock.listenerCount('app-quit-requested')).toBe(1);
    expect(console.log).toHaveBeenCalledWith('[登录页] 已注册退出确认监听器');
    wrapper.unmount();
    await flushPromises();
    expect(mock.listenerCount('app-quit-requested')).toBe(0);
  });
});

describe('initAuth', () => {
  async function storedSession(): Promise<string> {
    await setup();
    const { vm } = mountLogin();
    vm.form.phone = '13900139000';
    vm.form.agree = true;
    await vm.getCaptcha();
    vm.form.captcha = cloud.codes()[0]!.code;
    await vm.signIn();
    await flushPromises();
    return backend.state.config!.refreshToken!;
  }

  it('signs in by refresh without the page when a refresh token is stored', async () => {
    const refreshToken = await storedSession();
    setActivePinia(createPinia());
    await useConfigStore().loadConfig();
    const auth = useAuthStore();
    const token = await auth.initAuth();
    expect(token).toMatch(/^at-/);
    expect(auth.needLogin).toBe(false);
    const refresh = cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).at(-1)!;
    expect(refresh.headers.authorization).toBe(`Bearer ${refreshToken}`);
    // userId and userName are not kept across a restart.
    expect(refresh.body).not.toHaveProperty('userId');
  });

  it('shows the page when the stored refresh token is refused and completes after signing in', async () => {
    await storedSession();
    cloud.revokeRefreshTokens();
    setActivePinia(createPinia());
    await useConfigStore().loadConfig();
    const auth = useAuthStore();
    const pending = auth.initAuth();
    await flushPromises();
    await vi.waitUntil(() => auth.needLogin);
    expect(backend.state.config?.refreshToken).toBe('');

    const { vm } = mountLogin();
    vm.form.phone = '13900139000';
    vm.form.agree = true;
    await vm.getCaptcha();
    vm.form.captcha = cloud.codes().at(-1)!.code;
    await vm.signIn();
    expect(await pending).toMatch(/^at-/);
    expect(auth.needLogin).toBe(false);
  });
});
