import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Router } from 'vue-router';
import { testRouter } from '../../test-support/standInCloud';
import { installTestBackend, type ScriptedAnswer, type TestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { $Message } from '../kit';
import { useAuthStore } from './auth';
import { useConfigStore } from './config';

const MIN = 60_000;
let backend: TestBackend;
let mock: MockBridge;
let router: Router;
let refreshAnswers: ScriptedAnswer[];
let refreshCalls: number;

const json = (status: number, body: unknown): ScriptedAnswer => ({
  status,
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify(body),
});
const fresh = (n: number) => json(200, { accessToken: `at-${n}`, refreshToken: `rt-${n}`, expiresAt: new Date(Date.now() + 120 * MIN).toISOString() });

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2030-01-01T00:00:00Z'));
  setActivePinia(createPinia());
  refreshAnswers = [];
  refreshCalls = 0;
  ({ backend, mock } = installTestBackend({
    config: { deviceId: 'dev-1', refreshToken: 'rt-0', token: 'at-0' },
    http: (req) => {
      if (!req.url.endsWith('/auth/refresh')) return json(404, {});
      refreshCalls += 1;
      return refreshAnswers.shift() ?? fresh(refreshCalls);
    },
  }));
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  router = await testRouter();
  await useConfigStore().loadConfig();
});

afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
});

/** Runs the timers for `ms` and lets the requests they start settle. */
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe('refresh planning', () => {
  it.each([
    ['two hours ahead', 120 * MIN, 100 * MIN],
    ['ten minutes ahead', 10 * MIN, 30_000],
    ['missing', undefined, 100 * MIN],
    ['not a date', 'soon', 100 * MIN],
  ])('an expiry %s refreshes after the planned delay', async (_name, ahead, delay) => {
    const expiresAt = typeof ahead === 'number' ? new Date(Date.now() + ahead).toISOString() : ahead;
    await useAuthStore().handleAuthResponse({ accessToken: 'at-x', refreshToken: 'rt-0', expiresAt });
    await advance(delay - 1);
    expect(refreshCalls).toBe(0);
    await advance(1);
    expect(refreshCalls).toBe(1);
    expect(useAuthStore().token).toBe('at-1');
  });

  it('clamps an expiry sixty days ahead instead of refreshing at once', async () => {
    await useAuthStore().handleAuthResponse({ accessToken: 'a', refreshToken: 'rt-0', expiresAt: new Date(Date.now() + 60 * 24 * 60 * MIN).toISOString() });
    await advance(24 * 60 * MIN);
    expect(refreshCalls).toBe(0);
  });
});

describe('refresh failures', () => {
  it('retries after 30 s and 60 s, then signs out on the third failure', async () => {
    refreshAnswers = [json(500, {}), json(500, {}), json(500, {})];
    await useAuthStore().handleAuthResponse({ accessToken: 'a', refreshToken: 'rt-0', expiresAt: new Date(Date.now() + 10 * MIN).toISOString() });
    await advance(30_000);
    expect(refreshCalls).toBe(1);
    await advance(29_999);
    expect(refreshCalls).toBe(1);
    await advance(1);
    expect(refreshCalls).toBe(2);
    await advance(59_999);
    expect(refreshCalls).toBe(2);
    await advance(1);
    expect(refreshCalls).toBe(3);
    expect(console.error).toHaveBeenCalledWith('❌ [Token刷新] 连续失败 3 次，停止重试，需要重新登录');
    expect(backend.state.config).toMatchObject({ token: '', refreshToken: '' });
    expect(router.currentRoute.value.name).toBe('login');
    await advance(10 * MIN);
    expect(refreshCalls).toBe(3);
  });

  it('signs out at once on a 401 and replaces the route', async () => {
    refreshAnswers = [json(401, { errorMessage: 'gone' })];
    const auth = useAuthStore();
    await auth.handleAuthResponse({ accessToken: 'a', refreshToken: 'rt-0' });
    await auth.doRefreshToken();
    expect(auth.token).toBeNull();
    expect(auth.needLogin).toBe(true);
    expect(backend.state.config).toMatchObject({ token: '', refreshToken: '' });
    expect(router.currentRoute.value.name).toBe('login');
    await advance(10 * MIN);
    expect(refreshCalls).toBe(1);
  });

  it('counts an answer without accessToken as a failure, and a success resets the count', async () => {
    refreshAnswers = [json(200, { refreshToken: 'x' }), json(500, {}), fresh(9), json(500, {}), json(500, {})];
    const auth = useAuthStore();
    for (let i = 0; i < 5; i += 1) await auth.doRefreshToken().catch(() => undefined);
    expect(console.warn).toHaveBeenCalledWith('❌ [Token刷新] 刷新失败 (1/3)', expect.objectContaining({ 错误: '响应缺少 accessToken 字段' }));
    expect(auth.token).toBe('at-9');
    expect(router.currentRoute.value.name).toBe('home');
  });

  it('sends one refresh for two callers at once', async () => {
    const auth = useAuthStore();
    await Promise.all([auth.doRefreshToken(), auth.doRefreshToken()]);
    expect(refreshCalls).toBe(1);
    expect(auth.token).toBe('at-1');
  });

  it('signs out without a stored refresh token', async () => {
    const config = useConfigStore();
    await config.updateConfig({ refreshToken: '' });
    await useAuthStore().doRefreshToken();
    expect(refreshCalls).toBe(0);
    expect(router.currentRoute.value.name).toBe('login');
  });
});

describe('window focus', () => {
  it.each([
    [25, 0],
    [15, 1],
  ])('with %i minutes left refreshes %i times at once', async (left, calls) => {
    const auth = useAuthStore();
    await auth.handleAuthResponse({ accessToken: 'a', refreshToken: 'rt-0', expiresAt: new Date(Date.now() + left * MIN).toISOString() });
    await auth.checkAndRefreshOnResume();
    expect(refreshCalls).toBe(calls);
  });
});

describe('persistence', () => {
  it('writes the answer into the configuration and the bearer header, never the access token to a log line', async () => {
    const lines: string[] = [];
    vi.mocked(console.log).mockImplementation((...args: unknown[]) => void lines.push(JSON.stringify(args)));
    const auth = useAuthStore();
    await auth.handleAuthResponse({ accessToken: 'at-secret', refreshToken: 'rt-secret', phoneMask: '138****8000', twId: 'TW1', userId: 'u', userName: 'n' });
    expect(backend.state.config).toMatchObject({ token: 'at-secret', refreshToken: 'rt-secret', phoneMask: '138****8000', twId: 'TW1' });
    expect(auth.userSubject).toEqual({ userId: 'u', username: 'n', customerType: '' });
    expect(lines.join('\n')).not.toMatch(/at-secret|rt-secret/);
  });

  it('resetAuth blanks the four persisted members as empty texts', async () => {
    const auth = useAuthStore();
    await auth.handleAuthResponse({ accessToken: 'a', refreshToken: 'r', userId: 'u', userName: 'n' });
    await auth.resetAuth();
    expect(backend.state.config).toMatchObject({ token: '', refreshToken: '', userId: '', userName: '' });
    expect(auth.needLogin).toBe(false);
  });
});
