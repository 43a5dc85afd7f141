// The sign-in state: the access token in memory, the refresh token in the
// configuration (the shell encrypts it at rest), the planned refresh 20 minutes
// before expiry with growing retry delays, and the ways back to the sign-in page.
// No token ever goes to web storage or to a log line.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import {
  buildSignInPayload,
  checkUserInfo as fetchUserSubjects,
  refreshTokenApi,
  type AuthResponse,
  type UserSubject,
} from '../api/auth';
import { ApiError, httpClient } from '../api/httpClient';
import type { AppConfig } from '../api/types';
import { activeRouter } from '../router/navigation';
import { safeSetTimeout } from '../utils/timers';
import { useConfigStore } from './config';

export const DEFAULT_TOKEN_LIFETIME_MS = 7_200_000;
export const REFRESH_LEAD_MS = 1_200_000;
export const MIN_REFRESH_DELAY_MS = 30_000;
export const FIRST_RETRY_DELAY_MS = 30_000;
export const MAX_RETRY_DELAY_MS = 600_000;
export const REFRESH_FAILURE_LIMIT = 3;
export const SMS_RESEND_WAIT_S = 60;

const localTime = (ms: number | null): string => (ms === null ? 'null' : new Date(ms).toLocaleString());

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null);
  const tokenExpiresAtIso = ref<string | null>(null);
  const tokenExpiresAt = ref<number | null>(null);
  const isRefreshing = ref(false);
  const versionUpdate = ref<Record<string, unknown> | null>(null);
  const expCredit = ref<unknown>(null);
  const userSubject = ref<UserSubject | null>(null);
  const needLogin = ref(false);
  const suppressVersionPopup = ref(false);

  const config = useConfigStore();
  const extra = (): Record<string, unknown> => (config.config ?? {}) as unknown as Record<string, unknown>;
  const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
  const userId = computed(() => userSubject.value?.userId || textOrNull(extra().userId));
  const userName = computed(() => userSubject.value?.username || textOrNull(extra().userName));

  let refreshTimer: ReturnType<typeof setTimeout> | null = null;
  let runningRefresh: Promise<void> | null = null;
  let pendingLogin: ((answer: AuthResponse) => void) | null = null;
  let retryDelay = FIRST_RETRY_DELAY_MS;
  let failureCount = 0;
  let userInfoFetch: Promise<UserSubject | null> | null = null;

  function cancelRefresh(): void {
    if (refreshTimer !== null) clearTimeout(refreshTimer);
    refreshTimer = null;
  }

  /** Plans the next refresh from the expiry, or after `delay` for a retry. */
  function planRefresh(delay?: number): void {
    cancelRefresh();
    let wait: number;
    if (delay === undefined) {
      if (tokenExpiresAt.value === null) return;
      const now = Date.now();
      const planned = tokenExpiresAt.value - REFRESH_LEAD_MS;
      wait = Math.max(planned - now, MIN_REFRESH_DELAY_MS);
      console.log('🔄 [Token刷新调度]', {
        当前时间: localTime(now),
        Token过期时间: localTime(tokenExpiresAt.value),
        计划刷新时间: localTime(planned),
        提前刷新分钟数: REFRESH_LEAD_MS / 60_000,
        刷新延迟秒: (wait / 1000).toFixed(1),
      });
    } else {
      wait = delay;
      console.log('🔄 [Token刷新调度] 延迟重试', { 延迟秒: (delay / 1000).toFixed(1) });
    }
    // The timer facility clamps an expiry weeks ahead instead of firing at once.
    refreshTimer = safeSetTimeout(() => {
      refreshTimer = null;
      void doRefreshToken().catch(() => undefined);
    }, Math.max(wait, MIN_REFRESH_DELAY_MS));
  }

  /** Applies a login or refresh answer and resolves with the access token. */
  async function handleAuthResponse(answer: AuthResponse | undefined | null): Promise<string> {
    const accessToken = answer?.accessToken;
    if (!answer || typeof accessToken !== 'string' || accessToken === '') throw new Error('响应缺少 accessToken 字段');

    if (answer.userSubject) {
      userSubject.value = answer.userSubject;
    } else {
      const id = answer.userId ?? userSubject.value?.userId;
      const name = answer.userName ?? userSubject.value?.username;
      if (id && name) userSubject.value = { userId: id, username: name, customerType: userSubject.value?.customerType ?? '' };
    }

    token.value = accessToken;
    httpClient.setDefaultHeader('Authorization', `Bearer ${accessToken}`);

    if (!config.config) {
      console.warn('💾 [Token持久化] 跳过：config未加载');
    } else {
      const started = Date.now();
      const partial: Record<string, unknown> = { token: accessToken, refreshToken: answer.refreshToken ?? null };
      if (answer.phoneMask) partial.phoneMask = answer.phoneMask;
      if (answer.twId) partial.twId = answer.twId;
      if (userSubject.value?.userId) partial.userId = userSubject.value.userId;
      if (userSubject.value?.username) partial.userName = userSubject.value.username;
      try {
        await config.updateConfig(partial as Partial<AppConfig>);
        console.log('💾 [Token持久化] 成功', { 耗时毫秒: Date.now() - started });
      } catch (error) {
        console.error('❌ [Token持久化] 写入失败：', error);
        throw error;
      }
    }

    const parsed = typeof answer.expiresAt === 'string' ? Date.parse(answer.expiresAt) : Number.NaN;
    tokenExpiresAt.value = Number.isNaN(parsed) ? Date.now() + DEFAULT_TOKEN_LIFETIME_MS : parsed;
    tokenExpiresAtIso.value = answer.expiresAt ?? null;
    versionUpdate.value = answer.versionUpdate ?? null;
    expCredit.value = answer.expCredit ?? null;

    retryDelay = FIRST_RETRY_DELAY_MS;
    planRefresh();
    return accessToken;
  }

  async function refreshBody(): Promise<Record<string, unknown>> {
    const payload: Record<string, unknown> = { ...(await buildSignInPayload()) };
    const id = textOrNull(extra().userId);
    if (id) payload.userId = id;
    return payload;
  }

  /** Clears the sign-in state; with `clearPersisted` also the stored tokens. */
  async function resetAuth(options: { needLogin?: boolean; clearPersisted?: boolean } = {}): Promise<void> {
    const { needLogin: wantLogin = false, clearPersisted = true } = options;
    cancelRefresh();
    token.value = null;
    tokenExpiresAtIso.value = null;
    tokenExpiresAt.value = null;
    versionUpdate.value = null;
    expCredit.value = null;
    userSubject.value = null;
    needLogin.value = wantLogin;
    pendingLogin = null;
    retryDelay = FIRST_RETRY_DELAY_MS;
    failureCount = 0;
    httpClient.removeDefaultHeader('Authorization');
    if (clearPersisted && config.config) {
      const blank = { token: '', refreshToken: '', userId: '', userName: '' };
      config.config = { ...config.config, ...blank } as AppConfig;
      try {
        await config.updateConfig(blank as Partial<AppConfig>);
      } catch (error) {
        console.error('❌ [认证] 清理持久化 token 失败：', error);
      }
    }
  }

  /** The refresh's own sign-out: defaults of `resetAuth`, blank tokens, the sign-in route. */
  async function signOutToLogin(): Promise<void> {
    cancelRefresh();
    await resetAuth();
    try {
      await config.updateConfig({ token: '', refreshToken: '' });
    } catch (error) {
      console.error('更新配置失败：', error);
    }
    await activeRouter()?.push({ name: 'login' });
  }

  /** Signs the user out after an authentication error. */
  async function enterLoginState(error: unknown, options: { redirect?: boolean } = {}): Promise<void> {
    console.warn('🔐 [认证] 认证已失效，清理本地认证状态', error instanceof Error ? error.message : error);
    await resetAuth({ needLogin: true, clearPersisted: true });
    if (options.redirect) await activeRouter()?.replace({ name: 'login' });
  }

  async function runRefresh(): Promise<void> {
    const started = Date.now();
    console.log('🚀 [Token刷新] 开始刷新', { 时间: localTime(started), 当前过期时间: tokenExpiresAtIso.value });
    isRefreshing.value = true;
    try {
      const refreshToken = config.config?.refreshToken ?? '';
      const answer = await refreshTokenApi(refreshToken, await refreshBody());
      await handleAuthResponse(answer);
      console.log('✅ [Token刷新] 刷新成功', {
        耗时秒: ((Date.now() - started) / 1000).toFixed(1),
        新Token过期时间: tokenExpiresAtIso.value,
      });
      failureCount = 0;
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) {
        await enterLoginState(error, { redirect: true });
        return;
      }
      failureCount += 1;
      console.warn(`❌ [Token刷新] 刷新失败 (${failureCount}/${REFRESH_FAILURE_LIMIT})`, {
        耗时毫秒: Date.now() - started,
        错误: error instanceof Error ? error.message : String(error),
        下次重试延迟秒: retryDelay / 1000,
      });
      if (failureCount >= REFRESH_FAILURE_LIMIT) {
        console.error(`❌ [Token刷新] 连续失败 ${REFRESH_FAILURE_LIMIT} 次，停止重试，需要重新登录`);
        await signOutToLogin();
        throw error;
      }
      planRefresh(retryDelay);
      retryDelay = Math.min(retryDelay * 2, MAX_RETRY_DELAY_MS);
      throw error;
    } finally {
      isRefreshing.value = false;
    }
  }

  /** One refresh at a time; later callers wait for the running one. */
  async function doRefreshToken(): Promise<void> {
    if (runningRefresh) {
      console.log('⏳ [Token刷新] 已有刷新进行中，等待完成');
      await runningRefresh.catch(() => undefined);
      console.log('✅ [Token刷新] 等待刷新完成，token 已更新');
      return;
    }
    if (!config.config?.refreshToken) {
      console.warn('❌ [Token刷新] 无 refreshToken，无法刷新');
      await signOutToLogin();
      return;
    }
    runningRefresh = runRefresh().finally(() => {
      runningRefresh = null;
    });
    return runningRefresh;
  }

  /** Resolves with the access token once the user is signed in (boot step 7). */
  async function initAuth(): Promise<string> {
    const refreshToken = config.config?.refreshToken;
    if (refreshToken) {
      console.log('🔐 [认证] 检测到 refreshToken，尝试刷新...');
      try {
        const answer = await refreshTokenApi(refreshToken, await refreshBody());
        console.log('🔐 [认证] refreshToken 刷新成功');
        const accessToken = await handleAuthResponse(answer);
        needLogin.value = false;
        return accessToken;
      } catch (error) {
        if (error instanceof ApiError && error.status === 401) await enterLoginState(error, { redirect: false });
        console.warn('🔐 [认证] refreshToken 刷新失败，需要重新登录');
      }
    } else {
      console.log('🔐 [认证] 无 refreshToken，需要登录');
    }
    needLogin.value = true;
    try {
      const answer = await new Promise<AuthResponse>((resolve) => {
        pendingLogin = resolve;
      });
      return await handleAuthResponse(answer);
    } finally {
      needLogin.value = false;
    }
  }

  /** Hands a sign-in answer to the waiting `initAuth`, or applies it. */
  async function onLoginSuccess(answer: AuthResponse): Promise<void> {
    const waiting = pendingLogin;
    if (waiting) {
      pendingLogin = null;
      waiting(answer);
      return;
    }
    await handleAuthResponse(answer);
  }

  /** Called when the window gains focus: refreshes at once within 20 minutes of expiry. */
  async function checkAndRefreshOnResume(): Promise<void> {
    if (tokenExpiresAt.value === null || isRefreshing.value) return;
    const now = Date.now();
    const remaining = tokenExpiresAt.value - now;
    const needed = remaining < REFRESH_LEAD_MS;
    console.log('📍 [窗口恢复] 检查Token状态', {
      当前时间: localTime(now),
      Token过期时间: localTime(tokenExpiresAt.value),
      剩余分钟: (remaining / 60_000).toFixed(1),
      需要刷新: needed,
    });
    if (needed) {
      console.log('🔄 [窗口恢复] Token即将过期，立即刷新');
      await doRefreshToken().catch(() => undefined);
    }
    planRefresh();
  }

  /** The linked account: fetched once at a time from the cloud. */
  function checkUserInfo(): Promise<UserSubject | null> {
    if (userInfoFetch) return userInfoFetch;
    userInfoFetch = (async () => {
      try {
        const list = await fetchUserSubjects();
        userSubject.value = list[0] ?? null;
        return userSubject.value;
      } catch (error) {
        console.warn('refreshNimbrelUser error:', error);
        return null;
      }
    })().finally(() => {
      userInfoFetch = null;
    });
    return userInfoFetch;
  }

  return {
    token,
    tokenExpiresAtIso,
    tokenExpiresAt,
    isRefreshing,
    versionUpdate,
    expCredit,
    userSubject,
    userId,
    userName,
    needLogin,
    suppressVersionPopup,
    handleAuthResponse,
    doRefreshToken,
    enterLoginState,
    resetAuth,
    initAuth,
    onLoginSuccess,
    checkAndRefreshOnResume,
    checkUserInfo,
    planRefresh,
  };
});
