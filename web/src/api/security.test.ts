// Decisions on a stopped action, as the local engine and a remote site receive them.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { httpClient } from './httpClient';
import { confirmRemoteSecurityCheck, confirmSecurityCheck, type EngineCredentials } from './security';
import { forgetServerUrl } from './serverUrl';

let server: TestServer;
let mock: MockBridge;

beforeAll(async () => {
  server = await startTestServer({
    '/security/refused/confirm': { status: 200, headers: { 'content-type': 'application/json' }, body: '{"success":false}' },
    '*': { status: 200, headers: { 'content-type': 'application/json' }, body: '{"success":true}' },
  });
});
afterAll(() => server.close());

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  forgetServerUrl();
  setActivePinia(createPinia());
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

const last = () => {
  const seen = server.requests().at(-1)!;
  return { method: seen.method, path: new URL(seen.url, server.url).pathname, headers: seen.headers, body: JSON.parse(seen.body) as unknown };
};

describe('local decisions', () => {
  it.each<[string, EngineCredentials, Record<string, string | undefined>]>([
    ['with a token and the device', { token: 'auth-token', deviceId: 'dev-1' }, { authorization: 'Bearer auth-token', 'device-id': 'dev-1' }],
    ['without token or device', { token: undefined, deviceId: null }, { authorization: undefined, 'device-id': undefined }],
  ])('go to the engine %s', async (_name, credentials, headers) => {
    ({ mock } = installTestBackend({ serverUrl: server.url }));
    await expect(confirmSecurityCheck('sec/1?x', 'DENY', credentials)).resolves.toBe(true);
    const seen = last();
    expect(seen).toMatchObject({ method: 'POST', path: '/security/sec%2F1%3Fx/confirm', body: { action: 'DENY' } });
    expect({ authorization: seen.headers.authorization, 'device-id': seen.headers['device-id'] }).toEqual(headers);
  });

  it('resolve with what the engine says; engine ids go unchanged', async () => {
    ({ mock } = installTestBackend({ serverUrl: server.url }));
    await expect(confirmSecurityCheck('refused', 'ALLOW', {})).resolves.toBe(false);
    await confirmSecurityCheck('sec_1a2b', 'ALLOW', {});
    expect(last().path).toBe('/security/sec_1a2b/confirm');
  });
});

describe('remote decisions', () => {
  it('go to the site with its sandbox id and the cloud token', async () => {
    ({ mock } = installTestBackend({ serverUrl: 'http://127.0.0.1:9' }));
    httpClient.setDefaultHeader('Authorization', 'Bearer cloud-token');
    await expect(confirmRemoteSecurityCheck(`${server.url}/site`, 'site-9', 'sec/1?x', 'ALLOW')).resolves.toBe(true);
    const seen = last();
    expect(seen).toMatchObject({ method: 'POST', path: '/site/security/sec%2F1%3Fx/confirm', body: { action: 'ALLOW' } });
    expect(seen.headers['sandbox-id']).toBe('site-9');
    expect(seen.headers.authorization).toBe('Bearer cloud-token');
    expect(seen.headers['device-id']).toBeUndefined();
  });
});
