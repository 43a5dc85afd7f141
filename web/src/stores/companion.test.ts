// The persona store over the real HTTP path to a loopback server: the local engine,
// or the selected remote site through the cloud client.
import { describe, expect, it, vi } from 'vitest';
import { usePersonaServer } from '../../test-support/personaServer';
import { toCompanion } from '../utils/companionRecord';
import { useCompanionStore } from './companion';

const personas = usePersonaServer();

describe('persona store', () => {
  it('asks the remote site whenever it has one, and empties the list when a load fails', async () => {
    const store = useCompanionStore();
    const errors: unknown[] = [];
    vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args[0]));
    await store.loadCompanions();
    expect(store.companions.map((c) => c.id)).toEqual(['avt_1']);
    const loadedAt = store.lastLoadedAt;
    expect(loadedAt).toBeGreaterThan(0);

    store.remoteUrl = personas.remote;
    await store.togglePin('avt_1');
    expect(personas.server.requests().at(-1)).toMatchObject({ method: 'PATCH', url: '/site/avatar/avt_1', body: '{"isPinned":false}' });
    await store.togglePin('avt_unknown');
    expect(personas.server.requests().at(-1)!.url).toBe('/site/avatar/avt_1');

    store.remoteUrl = `${personas.server.url}/broken`;
    await store.loadCompanions();
    expect([store.companions, store.lastLoadedAt, store.loading, errors]).toEqual([[], loadedAt, false, ['加载分身列表失败']]);
    // A given site URL wins over the selection.
    await store.loadCompanions(undefined, personas.remote);
    expect(personas.server.requests().at(-1)!.url).toBe('/site/avatar');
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
