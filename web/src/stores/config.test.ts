import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { httpClient } from '../api/httpClient';
import type { AppConfig } from '../api/types';
import { installTestBackend, type TestBackend, type TestBackendOptions } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { useConfigStore } from './config';

let backend: TestBackend;
let mock: MockBridge;

function setup(options: TestBackendOptions = {}) {
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'd' }, ...options }));
  return useConfigStore();
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  httpClient.setDefaultHeader('service-version', '1.14.0');
  vi.restoreAllMocks();
  mock.uninstall();
});

const writes = () => backend.calls.filter((c) => c.cmd === 'update_config').map((c) => (c.body as { config: AppConfig }).config);

describe('service-version header', () => {
  it.each([
    ['stored null, no update', null, undefined, '1.14.0'],
    ['stored value', '2.0.0', undefined, '2.0.0'],
    ['update with a value', null, { serviceVersion: '3.1.0' }, '3.1.0'],
    ['update with null restores the default', '2.0.0', { serviceVersion: null }, '1.14.0'],
    ['update with empty text restores the default', '2.0.0', { serviceVersion: '' }, '1.14.0'],
    ['update without the key leaves it', '2.0.0', { enterBreak: true }, '2.0.0'],
  ])('%s', async (_name, stored, partial, header) => {
    const store = setup({ config: { deviceId: 'd', serviceVersion: stored } });
    await store.loadConfig();
    if (partial) await store.updateConfig(partial as Partial<AppConfig>);
    expect(httpClient.getDefaultHeader('service-version')).toBe(header);
  });
});

describe('configuration writes', () => {
  it('writes a first launch as complete and keeps secrets out of the load line', async () => {
    const store = setup({ config: { deviceId: 'd', firstLaunch: true, token: 'tk-1', systemFingerprint: 'fp-1' } });
    await store.loadConfig();
    expect(store.isFirstLaunch).toBe(false);
    expect(backend.state.config?.firstLaunch).toBe(false);
    const line = JSON.stringify(vi.mocked(console.log).mock.calls);
    expect(line).not.toMatch(/tk-1|fp-1/);
  });

  it('sends nothing before a load', async () => {
    const store = setup();
    await store.updateConfig({ enterBreak: true });
    await store.updateRecentFolders('/a');
    expect(writes()).toEqual([]);
  });

  it.each([
    ['a folder already third moves to the front', ['/a', '/b', '/c'], '/c', ['/c', '/a', '/b']],
    ['a fourth folder drops the oldest', ['/a', '/b', '/c'], '/d', ['/d', '/a', '/b']],
    ['the first folder', [], '/a', ['/a']],
  ])('recent folders: %s', async (_name, before, folder, after) => {
    const store = setup({ config: { deviceId: 'd', recentFolders: before } });
    await store.loadConfig();
    await store.updateRecentFolders(folder);
    expect(store.recentFolders).toEqual(after);
    expect(backend.state.config?.recentFolders).toEqual(after);
  });

  it('runs overlapping writes in call order, each on the record of its turn, past a failing one', async () => {
    const store = setup();
    await store.loadConfig();
    let calls = 0;
    const original = backend.state;
    backend.handle('update_config', async (body) => {
      calls += 1;
      // The first write is slow, the second fails: neither may lose the other writes.
      if (calls === 1) await new Promise((r) => setTimeout(r, 20));
      if (calls === 2) throw 'disk full';
      original.config = JSON.parse(JSON.stringify((body as { config: AppConfig }).config)) as AppConfig;
      return null;
    });
    const results = await Promise.allSettled([
      store.updateConfig({ token: 'new-token', refreshToken: 'new-refresh' }),
      store.updateConfig({ enterBreak: true }),
      store.updateConfig({ aiProvider: 'pool-2' }),
    ]);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
    expect(backend.state.config).toMatchObject({ token: 'new-token', refreshToken: 'new-refresh', aiProvider: 'pool-2', enterBreak: false });
    expect(store.config).toMatchObject({ token: 'new-token', aiProvider: 'pool-2' });
  });
});
