// The sign-in calls of the manager service. Every body carries the sign-in payload.
import { app } from '../ipc';
import { configApi } from './config';
import { API_BASE_URL, httpClient } from './httpClient';
import { systemApi } from './system';

/** Body of every captcha, login, refresh and logout request. */
export interface SignInPayload {
  deviceId: string;
  hostname: string;
  mac: string;
  clientVersion: string;
  os: string;
}

/** The linked cloud account. */
export interface UserSubject {
  userId: string;
  username: string;
  customerType?: number | string | null;
}

/** Answer of the login and refresh calls. */
export interface AuthResponse {
  accessToken?: string;
  refreshToken?: string;
  expiresAt?: string;
  phoneMask?: string;
  twId?: string;
  userSubject?: UserSubject | null;
  userId?: string;
  userName?: string;
  versionUpdate?: Record<string, unknown> | null;
  expCredit?: unknown;
}

/** Builds the sign-in payload; fails with "设备ID为空，无法登录" before anything is sent. */
export async function buildSignInPayload(): Promise<SignInPayload> {
  const config = await configApi.getConfig();
  const deviceId = config.deviceId ?? '';
  if (!deviceId) throw new Error('设备ID为空，无法登录');
  const system = await systemApi.getSystemInfo();
  let clientVersion: string;
  try {
    clientVersion = await app.getVersion();
  } catch (error) {
    console.warn('获取应用版本失败，使用配置版本兜底：', error);
    clientVersion = config.version;
  }
  return { deviceId, hostname: system.hostname, mac: system.mac_address, clientVersion, os: system.os_version };
}

const bearer = (token: string | null | undefined): Record<string, string> => ({ Authorization: `Bearer ${token ?? ''}` });

/** Asks for an SMS code for the encrypted number. */
export function requestCaptcha(payload: SignInPayload & { phoneEnc: string }): Promise<unknown> {
  return httpClient.post('/auth/captcha', payload, undefined, API_BASE_URL);
}

/** Signs in with the SMS code. */
export function loginApi(payload: SignInPayload & { phoneEnc: string; captcha: string }): Promise<AuthResponse | undefined> {
  return httpClient.post<AuthResponse>('/auth/login', payload, undefined, API_BASE_URL);
}

/** Renews the tokens with the refresh token. */
export function refreshTokenApi(refreshToken: string, body: Record<string, unknown>): Promise<AuthResponse | undefined> {
  return httpClient.request<AuthResponse>('/auth/refresh', {
    method: 'POST',
    body,
    headers: bearer(refreshToken),
    baseURL: API_BASE_URL,
  });
}

/** Ends the session of the refresh token. */
export function logoutApi(refreshToken: string | null, payload: SignInPayload): Promise<unknown> {
  return httpClient.request('/auth/logout', { method: 'POST', body: payload, headers: bearer(refreshToken), baseURL: API_BASE_URL });
}

/** The linked cloud accounts of the signed-in user. */
export async function checkUserInfo(): Promise<UserSubject[]> {
  const answer = await httpClient.get<UserSubject[]>('/user-subjects', undefined, API_BASE_URL);
  return Array.isArray(answer) ? answer : [];
}
