import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Router } from 'vue-router';
import { loadPageConfig, signIn, startStandInCloud, testRouter, type StandInCloud } from '../../test-support/standInCloud';
import { installTestBackend, type TestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { buildSignInPayload, refreshTokenApi } from './auth';
import { API_BASE_URL, ApiError, httpClient, parseErrorMessage } from './httpClient';
import { installedAuthHooks, setUiHooks } from './reporting';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let router: Router;
const logged: string[] = [];
const toasts: string[] = [];
/** The token the installed authentication hooks hand the client. */
const token = (): string | null => installedAuthHooks()!.token();

beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
  cloud.reset();
  logged.length = 0;
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1' } }));
  const capture = (...args: unknown[]) => void logged.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
  vi.spyOn(console, 'log').mockImplementation(capture);
  vi.spyOn(console, 'warn').mockImplementation(capture);
  vi.spyOn(console, 'error').mockImplementation(capture);
  toasts.length = 0;
  setUiHooks({ showError: (content) => void toasts.push(content), openSignIn: () => undefined });
  router = await testRouter();
  await loadPageConfig();
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

const lastRequest = (path: string) => cloud.requests().filter((r) => r.path.endsWith(path)).at(-1);
const countOf = (path: string) => cloud.requests().filter((r) => r.path.endsWith(path)).length;

describe('request rules', () => {
  it.each([
    ['no params', undefined, ''],
    ['form-encoded params in insertion order', { a: 1, b: 'x y' }, '?a=1&b=x+y'],
  ])('buildURL with %s', (_name, params, query) => {
    expect(httpClient.buildURL('/p', params, 'http://h')).toBe(`http://h/p${query}`);
    expect(httpClient.buildURL('http://h/p', params)).toBe(`http://h/p${query}`);
  });

  it('sends the default headers, JSON bodies and the token by the rules of each call', async () => {
    cloud.failNext('POST', '/echo', 200, {}, 3);
    await signIn(cloud);
    const signedIn = token()!;

    await httpClient.post('/echo', {}, undefined, API_BASE_URL);
    let seen = lastRequest('/echo')!;
    expect(seen.headers).toMatchObject({ 'service-version': '1.14.0', 'content-type': 'application/json', authorization: `Bearer ${signedIn}` });
    expect(seen.body).toEqual({});

    await httpClient.post('/echo', undefined, undefined, API_BASE_URL);
    seen = lastRequest('/echo')!;
    expect(seen.headers['content-type']).toBeUndefined();

    await httpClient.request('/echo', { method: 'POST', body: { a: 1 }, headers: { Authorization: 'Bearer mine' }, baseURL: API_BASE_URL });
    expect(lastRequest('/echo')!.headers.authorization).toBe('Bearer mine');

    // The captcha and login calls never carry the access token.
    expect(lastRequest('/auth/captcha')!.headers.authorization).toBeUndefined();
    expect(lastRequest('/auth/login')!.headers.authorization).toBeUndefined();
    expect(logged.join('\n')).not.toContain(signedIn);
  });

  it('never lets a multipart body carry a Content-Type from the defaults or the caller', async () => {
    const seen: [string, string][][] = [];
    backend.state.http = (req) => {
      seen.push(req.headers);
      return { status: 200, headers: { 'content-type': 'application/json' }, body: '{}' };
    };
    const form = new FormData();
    form.append('f', 'v');
    httpClient.setDefaultHeader('Content-Type', 'text/plain');
    try {
      await httpClient.request('/up', { method: 'POST', body: form, headers: { 'content-type': 'x/y' }, baseURL: API_BASE_URL });
    } finally {
      httpClient.removeDefaultHeader('Content-Type');
    }
    const type = seen[0]!.find(([name]) => name.toLowerCase() === 'content-type')?.[1] ?? '';
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    expect(logged.some((line) => line.includes('"body":"FormData"'))).toBe(true);
  });

  it('redacts secret-named values in logged bodies and never logs /auth/ bodies or answers', async () => {
    cloud.failNext('POST', '/channels', 200, { appSecret: 'answer-secret', ok: 1 });
    await signIn(cloud);
    await httpClient.post('/channels', { name: 'c', config: { appSecret: 's3cr3t', ApiKey: 'k3y' } }, undefined, API_BASE_URL);
    const text = logged.join('\n');
    for (const secret of ['s3cr3t', 'k3y', token()!, cloud.codes()[0]!.code]) expect(text).not.toContain(secret);
    expect(text).toContain('"name\\":\\"c\\"');
  });
});

describe('answers and errors', () => {
  it('resolves a 2xx plain-text answer decoded as json with nothing', async () => {
    await signIn(cloud);
    const answer = await httpClient.post('/public/log-upload/link', { fileName: 'a.tar' }, undefined, API_BASE_URL);
    expect(answer).toBeUndefined();
  });

  it('toasts the server message of a 500 and rejects with the whole body text', async () => {
    await signIn(cloud);
    cloud.failNext('GET', '/user-subjects', 500, { errorMessage: '服务繁忙', code: 9 });
    const error = (await httpClient.get('/user-subjects', undefined, API_BASE_URL).catch((e: unknown) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: 'ApiError', status: 500, message: '{"errorMessage":"服务繁忙","code":9}' });
    expect(toasts).toEqual(['服务繁忙']);
  });

  it.each([
    ['{"errorMessage":"a","detail":"b"}', 'a'],
    ['{"errorMessage":"","detail":"b"}', 'b'],
    ['{"detail":{"x":1}}', '{"detail":{"x":1}}'],
    ['plain', 'plain'],
  ])('parseErrorMessage(%s)', (text, expected) => {
    expect(parseErrorMessage(text)).toBe(expected);
  });

  it('rejects with status 0 when nothing answers', async () => {
    const closed = await startStandInCloudClosed();
    const error = (await httpClient.get('/x', undefined, closed).catch((e: unknown) => e)) as ApiError;
    expect(error).toMatchObject({ name: 'ApiError', status: 0 });
    expect(error.message).not.toBe('');
  });
});

/** The URL of a port nothing listens on. */
async function startStandInCloudClosed(): Promise<string> {
  const { startCloud } = await import('../../../tools/cloud/cloud.mjs');
  const other = await startCloud({ print: () => undefined });
  await other.close();
  return other.url;
}

describe('expired access token', () => {
  it('refreshes once and repeats the call with the new token', async () => {
    cloud.setFixture('userSubjects', [{ userId: 'u1', username: 'nim', customerType: 3 }]);
    await signIn(cloud);
    const old = token();
    cloud.revokeAccessTokens();
    const answer = await httpClient.get('/user-subjects', undefined, API_BASE_URL);
    expect(answer).toEqual([{ userId: 'u1', username: 'nim', customerType: 3 }]);
    expect(countOf('/auth/refresh')).toBe(1);
    expect(countOf('/user-subjects')).toBe(2);
    expect(lastRequest('/user-subjects')!.headers.authorization).toBe(`Bearer ${token()}`);
    expect(token()).not.toBe(old);
  });

  it('shares one refresh between two calls that meet a 401 together', async () => {
    await signIn(cloud);
    cloud.revokeAccessTokens();
    const both = await Promise.all([
      httpClient.get('/user-subjects', undefined, API_BASE_URL),
      httpClient.get('/subscriptions/ai-providers', undefined, API_BASE_URL),
    ]);
    expect(both[0]).toEqual([]);
    expect(countOf('/auth/refresh')).toBe(1);
    expect(countOf('/user-subjects')).toBe(2);
    expect(countOf('/subscriptions/ai-providers')).toBe(2);
  });

  it('signs out without a second refresh when the repeated call meets 401 again', async () => {
    await signIn(cloud);
    cloud.revokeAccessTokens();
    cloud.failNext('GET', '/user-subjects', 401, { errorMessage: 'no' }, 2);
    const error = (await httpClient.get('/user-subjects', undefined, API_BASE_URL).catch((e: unknown) => e)) as ApiError;
    expect(error.status).toBe(401);
    expect(countOf('/auth/refresh')).toBe(1);
    expect(router.currentRoute.value.name).toBe('login');
    expect(token()).toBeNull();
    expect(backend.state.config).toMatchObject({ token: '', refreshToken: '' });
  });

  it('hands a 401 on /auth/refresh back to the caller without refreshing', async () => {
    await signIn(cloud);
    cloud.revokeRefreshTokens();
    const error = (await refreshTokenApi('gone', { ...(await buildSignInPayload()) }).catch((e: unknown) => e)) as ApiError;
    expect(error.status).toBe(401);
    expect(countOf('/auth/refresh')).toBe(1);
    expect(logged).toContain('[认证] /auth/refresh 返回401，交由调用方处理，避免递归刷新');
    expect(router.currentRoute.value.name).toBe('home');
  });
});
