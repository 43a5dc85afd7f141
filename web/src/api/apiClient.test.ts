import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPageConfig } from '../../test-support/standInCloud';
import { closedPortUrl, startTestServer, type TestServer } from '../../test-support/testServer';
import { installTestBackend, type TestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { ApiError, apiClient } from './apiClient';
import { setAuthHooks, setUiHooks } from './reporting';
import { forgetServerUrl } from './serverUrl';

const json = { 'content-type': 'application/json' };
let server: TestServer;
let backend: TestBackend;
let mock: MockBridge;
/** What the client asked of the installed hooks: sign-outs with their options, sign-in pages opened. */
let signOuts: [unknown, { redirect: boolean }][];
let signInPagesOpened: number;
let signOutFails: boolean;

beforeAll(async () => {
  server = await startTestServer({
    '/json': { status: 200, headers: { 'content-type': 'application/json; charset=utf-8' }, body: '{"a":[1,"二"]}' },
    '/text': { status: 200, headers: { 'content-type': 'text/plain' }, body: 'hello' },
    '/bad-json': { status: 200, headers: json, body: '{nope' },
    '/none': { status: 204 },
    '/e400': { status: 400, headers: json, body: '{"message":"坏请求","code":7}' },
    '/e409': { status: 409, headers: json, body: '{"message":{"text":"x"}}' },
    '/e502': { status: 502 },
    '/e404': { status: 404, headers: { 'content-type': 'text/plain' }, body: 'no such thing' },
    '/e401': { status: 401, headers: json, body: '{"message":"unauthorized"}' },
    '*': { status: 200, headers: json, body: 'true' },
  });
});
afterAll(() => server.close());

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  forgetServerUrl();
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ serverUrl: server.url, config: { deviceId: 'dev-1', token: 'cfg-token' } }));
  await loadPageConfig();
  signOuts = [];
  signInPagesOpened = 0;
  signOutFails = false;
  setAuthHooks({
    token: () => 'access-token',
    isRefreshing: () => false,
    doRefreshToken: async () => undefined,
    enterLoginState: async (error, options) => {
      signOuts.push([error, options]);
      if (signOutFails) throw new Error('store broken');
    },
  });
  setUiHooks({ showError: () => undefined, openSignIn: () => void signInPagesOpened++ });
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

const failure = (promise: Promise<unknown>) => promise.then(() => null, (error: unknown) => error as ApiError);
const last = () => server.requests().at(-1)!;

describe('answers and errors', () => {
  it.each<[string, string, unknown]>([
    ['a JSON answer is parsed', '/json', { a: [1, '二'] }],
    ['a non-JSON 200 resolves with nothing', '/text', undefined],
    ['a 204 resolves with nothing', '/none', undefined],
  ])('%s', async (_name, path, expected) => {
    await expect(apiClient.get(path)).resolves.toEqual(expected);
  });

  it.each<[string, string, { status: number; message: string; data: unknown }]>([
    ['JSON with a text message', '/e400', { status: 400, message: '坏请求', data: { message: '坏请求', code: 7 } }],
    ['JSON with a message that is not text', '/e409', { status: 409, message: '{"message":{"text":"x"}}', data: { message: { text: 'x' } } }],
    ['an empty body', '/e502', { status: 502, message: 'HTTP 502', data: undefined }],
    ['a text body', '/e404', { status: 404, message: 'no such thing', data: undefined }],
    ['a 2xx JSON answer that does not parse', '/bad-json', { status: 0, message: expect.any(String) as unknown as string, data: undefined }],
  ])('rejects on %s', async (_name, path, expected) => {
    const error = await failure(apiClient.get(path));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: 'ApiError', ...expected });
    expect(error!.message).not.toBe('');
  });

  it('rejects with status 0 and the transport text when nothing answers', async () => {
    forgetServerUrl();
    backend.state.serverUrl = await closedPortUrl();
    const error = await failure(apiClient.get('/x'));
    expect(error).toMatchObject({ name: 'ApiError', status: 0 });
    expect(error!.message).not.toBe('');
  });
});

describe('requests', () => {
  it('sends only the JSON content type: no token, no device header', async () => {
    await apiClient.post('/echo', { k: 'v' });
    const seen = last();
    expect(seen.headers['content-type']).toBe('application/json');
    expect(seen.headers.authorization).toBeUndefined();
    expect(seen.headers['device-id']).toBeUndefined();
    expect(seen.headers['service-version']).toBeUndefined();
    expect(seen.body).toBe('{"k":"v"}');
  });

  it.each<[string, unknown, string]>([
    ['an empty object is sent as {}', {}, '{}'],
    ['no body sends nothing', undefined, ''],
    ['null sends nothing', null, ''],
    ['an empty text sends nothing', '', ''],
  ])('%s', async (_name, body, sent) => {
    await apiClient.post('/echo', body);
    expect(last().body).toBe(sent);
  });

  it('lets a call add headers over the defaults, later keys winning', async () => {
    await apiClient.request('/echo', { method: 'PUT', headers: { 'content-type': 'text/x', 'x-extra': '1' }, body: 'a' });
    expect(last()).toMatchObject({ method: 'PUT', headers: { 'content-type': 'text/x', 'x-extra': '1' }, body: '"a"' });
  });

  it('escapes query values so that they arrive unchanged; empty params add no "?"', async () => {
    const folder = '/home/u/my docs/a&b#c+d=e?/文件夹';
    await apiClient.delete('/session/x', { directory: folder, n: 3 });
    const url = new URL(last().url, server.url);
    expect(url.searchParams.get('directory')).toBe(folder);
    expect(url.searchParams.get('n')).toBe('3');
    expect(last().method).toBe('DELETE');
    expect(await apiClient.buildURL('/p', {})).toBe(`${server.url}/p`);
    expect(await apiClient.buildURL('/p', { a: 'x y' })).toBe(`${server.url}/p?a=x+y`);
  });
});

describe('base URL', () => {
  it('falls back for one request while the shell knows none, then keeps the first answer', async () => {
    forgetServerUrl();
    backend.state.serverUrl = null;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    // The fallback host is outside the window's allow-list: the request cannot leave.
    const error = await failure(apiClient.get('/json'));
    expect(error).toMatchObject({ status: 0 });
    expect(backend.calls.find((c) => c.cmd === 'plugin:http|fetch')?.body).toMatchObject({ url: 'http://localhost:4096/json' });
    expect(warn).toHaveBeenCalledWith('Failed to get server URL, using fallback');

    backend.state.serverUrl = server.url;
    await expect(apiClient.get('/json')).resolves.toEqual({ a: [1, '二'] });
    backend.state.serverUrl = 'http://127.0.0.1:9';
    await expect(apiClient.get('/json')).resolves.toEqual({ a: [1, '二'] });
    expect(await apiClient.getBaseURL()).toBe(server.url);
    expect(backend.commandNames().filter((c) => c === 'get_server_url')).toHaveLength(2);
  });
});

describe('401 from the engine', () => {
  it('ends the signed-in state once and rejects without retrying', async () => {
    const before = server.requests().length;

    const error = await failure(apiClient.get('/e401'));
    expect(error).toMatchObject({ status: 401, message: 'unauthorized' });
    expect(signOuts).toHaveLength(1);
    const [given, options] = signOuts[0]!;
    expect(given).toBeInstanceOf(ApiError);
    expect(given).toMatchObject({ status: 401, message: '认证已过期' });
    expect(options).toEqual({ redirect: true });
    expect(server.requests().length - before).toBe(1);
    expect(signInPagesOpened).toBe(0);
  });

  it('navigates to the sign-in page itself when ending the signed-in state fails', async () => {
    signOutFails = true;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);

    await expect(failure(apiClient.get('/e401'))).resolves.toMatchObject({ status: 401 });
    expect(logged).toHaveBeenCalledWith('处理401认证失效失败:', expect.any(Error));
    expect(signInPagesOpened).toBe(1);
  });
});
