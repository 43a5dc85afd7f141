// The persona store over the real HTTP path to a loopback server: the local engine,
// or the selected remote site through the cloud client.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { httpClient } from '../api/httpClient';
import { forgetServerUrl } from '../api/serverUrl';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { toCompanion } from '../utils/companionRecord';
import { useCompanionStore } from './companion';

let server: TestServer;
let mock: MockBridge;
let remote: string;

const RECORD = JSON.stringify({ id: 'avt_1', displayName: '研究员', briefIntro: '查资料', isPinned: true });
const json = (body: string) => ({ status: 200, headers: { 'content-type': 'application/json' }, body });

beforeAll(async () => {
  server = await startTestServer({
    'GET /avatar': json(`[${RECORD}]`),
    'GET /site/avatar': json(`[${RECORD}]`),
    '/broken/avatar': { status: 500, headers: { 'content-type': 'application/json' }, body: '{"message":"down"}' },
    '*': json(RECORD),
  });
  remote = `${server.url}/site`;
});
afterAll(() => server.close());

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  forgetServerUrl();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ serverUrl: server.url, config: { deviceId: 'dev-1' } }));
  httpClient.setDefaultHeader('Authorization', 'Bearer cloud-token');
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

describe('persona store', () => {
  it('asks the remote site whenever it has one, and empties the list when a load fails', async () => {
    const store = useCompanionStore();
    const errors: unknown[] = [];
    vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args[0]));
    await store.loadCompanions();
    expect(store.companions.map((c) => c.id)).toEqual(['avt_1']);
    const loadedAt = store.lastLoadedAt;
    expect(loadedAt).toBeGreaterThan(0);

    store.remoteUrl = remote;
    await store.togglePin('avt_1');
    expect(server.requests().at(-1)).toMatchObject({ method: 'PATCH', url: '/site/avatar/avt_1', body: '{"isPinned":false}' });
    await store.togglePin('avt_unknown');
    expect(server.requests().at(-1)!.url).toBe('/site/avatar/avt_1');

    store.remoteUrl = `${server.url}/broken`;
    await store.loadCompanions();
    expect([store.companions, store.lastLoadedAt, store.loading, errors]).toEqual([[], loadedAt, false, ['加载分身列表失败']]);
    // A given site URL wins over the selection.
    await store.loadCompanions(undefined, remote);
    expect(server.requests().at(-1)!.url).toBe('/site/avatar');
    expect(store.companions).toHaveLength(1);
  });

  it('keeps a persona that is boosted in its place among the pinned ones', () => {
    const store = useCompanionStore();
    store.companions = [{ ...toCompanion({ id: 'a' }), isPinned: true }, toCompanion({ id: 'b' }), toCompanion({ id: 'c' })];
    store.boostCompanion('c');
    expect(store.companions.map((c) => c.id)).toEqual(['a', 'c', 'b']);
    expect(store.tarnwickCompanion).toBeNull();
  });
});
