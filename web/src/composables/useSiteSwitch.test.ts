// The switching procedure and the list load on the real stores, with spies on
// the stream and the persona load, and fake timers for the pause between.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Router } from 'vue-router';
import { testRouter } from '../../test-support/standInCloud';
import { remoteSiteApi, type RemoteSite } from '../api/remoteSiteApi';
import { forgetServerUrl } from '../api/serverUrl';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { $Message } from '../kit';
import { useCompanionStore } from '../stores/companion';
import { useEventStore } from '../stores/event';
import { useMessageStore } from '../stores/message';
import { useScheduleStore } from '../stores/schedule';
import { loadRemoteSites, useRemoteSites } from './useRemoteSites';
import { switchToLocal, switchToSite } from './useSiteSwitch';

const site = (id: string, extra: Partial<RemoteSite> = {}): RemoteSite => ({
  remoteId: id,
  remoteName: id,
  status: 'READY',
  userExposeUrls: { api: { url: `http://cloud/desktop/remote/${id}` } },
  ...extra,
});

/**
 * Awaits `work` on the fake clock, moving it on in steps for at most `withinMs`: a switch that has
 * not ended by then (a fault) fails the test at once, where a bare await would wait on a clock
 * that never moves until the test's limit. With 0 the work must end without the clock moving.
 */
async function settled<T>(work: Promise<T>, withinMs = 0): Promise<T> {
  let done = false;
  const watched = work.finally(() => {
    done = true;
  });
  await vi.advanceTimersByTimeAsync(0);
  for (let moved = 0; !done && moved < withinMs; moved += 10) await vi.advanceTimersByTimeAsync(10);
  if (!done) throw new Error(`the switch had not ended ${withinMs} ms of the fake clock on`);
  return watched;
}

let mock: MockBridge;
let router: Router;
let steps: string[];

beforeEach(async () => {
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ serverUrl: 'http://127.0.0.1:4096' }));
  forgetServerUrl();
  router = await testRouter('/home');
  router.addRoute({ path: '/', component: { render: () => null } });
  steps = [];
  const events = useEventStore();
  const companion = useCompanionStore();
  const messages = useMessageStore();
  vi.spyOn(events, 'disconnect').mockImplementation(() => void steps.push('disconnect'));
  vi.spyOn(events, 'connect').mockImplementation(async (url) => void steps.push(`connect ${url} as ${companion.siteType}`));
  vi.spyOn(companion, 'loadCompanions').mockImplementation(async () => void steps.push(`personas of ${companion.remoteUrl}`));
  const setSiteType = companion.setSiteType;
  vi.spyOn(companion, 'setSiteType').mockImplementation((id, url) => {
    steps.push(`select ${id}`);
    setSiteType(id, url);
  });
  vi.spyOn(router, 'push').mockImplementation(async (to) => void steps.push(`go ${String(to)}`));
  vi.spyOn(useScheduleStore(), 'setSiteType').mockImplementation((id) => void steps.push(`tasks of ${id}`));
  messages.messagesData = { s1: [] };
  messages.sessionUrlMap = { s1: 'x' };
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('setSiteType', () => {
  it.each([
    ['rs-1', 'http://cloud/r', 'rs-1', 'http://cloud/r'],
    ['rs-1', undefined, 'rs-1', null],
    ['local', 'http://cloud/r', 'local', null],
  ])('(%s, %s) selects %s with URL %s', (id, url, selected, remoteUrl) => {
    const companion = useCompanionStore();
    companion.setRemoteId(id, url);
    expect([companion.remoteId, companion.siteType, companion.remoteUrl]).toEqual([selected, selected, remoteUrl]);
  });
});

describe('switching', () => {
  it('takes the eight steps in order, remote and local', async () => {
    const messages = useMessageStore();
    const done = switchToSite(site('rs-1'));
    await vi.advanceTimersByTimeAsync(99);
    expect(steps).toEqual(['disconnect', 'tasks of rs-1']);
    expect([messages.messagesData, messages.sessionUrlMap]).toEqual([{}, {}]);
    await vi.advanceTimersByTimeAsync(1);
    await settled(done);
    expect(steps).toEqual([
      'disconnect',
      'tasks of rs-1',
      'select rs-1',
      'personas of http://cloud/desktop/remote/rs-1',
      'connect http://cloud/desktop/remote/rs-1 as rs-1',
      'go /',
    ]);

    steps.length = 0;
    const back = switchToLocal();
    await vi.advanceTimersByTimeAsync(100);
    await settled(back);
    expect(steps).toEqual(['disconnect', 'tasks of local', 'select local', 'personas of null', 'connect http://127.0.0.1:4096 as local', 'go /']);
  });

  it('leaves the open conversation alone when the site chosen is the one selected', async () => {
    const messages = useMessageStore();
    const live = { s1: [{ info: { id: 'm1', sessionID: 's1', role: 'user' }, parts: [] }] };
    for (const [choose, selected] of [
      [() => switchToLocal(), 'local'],
      [() => switchToSite(site('rs-1')), 'rs-1'],
    ] as const) {
      if (selected !== 'local') {
        const first = switchToSite(site('rs-1'));
        await vi.advanceTimersByTimeAsync(100);
        await settled(first);
      }
      messages.messagesData = live;
      messages.sessionUrlMap = { s1: 'x' };
      steps.length = 0;
      await settled(choose());
      // The stream is asked to open (nothing while it is open); nothing is emptied or reloaded.
      expect(steps).toEqual([`connect ${selected === 'local' ? 'http://127.0.0.1:4096' : 'http://cloud/desktop/remote/rs-1'} as ${selected}`, 'go /']);
      expect([messages.messagesData, messages.sessionUrlMap]).toEqual([live, { s1: 'x' }]);
    }
  });

  it('refuses a site without an API URL with a message and touches nothing', async () => {
    const error = vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
    await settled(switchToSite(site('rs-2', { userExposeUrls: { api: {} } })));
    expect(error).toHaveBeenCalledWith('远端站点缺少 API 地址，无法切换');
    expect(steps).toEqual([]);
    expect(useCompanionStore().siteType).toBe('local');
  });

  it('runs two switches asked at once one after the other; the stream ends on the second', async () => {
    const first = switchToSite(site('rs-1'));
    const second = switchToSite(site('rs-2'));
    await vi.advanceTimersByTimeAsync(250);
    await settled(Promise.all([first, second]));
    expect(steps).toEqual([
      'disconnect',
      'tasks of rs-1',
      'select rs-1',
      'personas of http://cloud/desktop/remote/rs-1',
      'connect http://cloud/desktop/remote/rs-1 as rs-1',
      'go /',
      'disconnect',
      'tasks of rs-2',
      'select rs-2',
      'personas of http://cloud/desktop/remote/rs-2',
      'connect http://cloud/desktop/remote/rs-2 as rs-2',
      'go /',
    ]);
    expect(useCompanionStore().remoteUrl).toBe('http://cloud/desktop/remote/rs-2');
  });
});

describe('site list', () => {
  async function selectSite(id: string): Promise<void> {
    const done = switchToSite(site(id));
    await vi.advanceTimersByTimeAsync(100);
    await settled(done);
    steps.length = 0;
  }

  it('switches to local when the selected site turns out too new for this client', async () => {
    await selectSite('rs-1');
    vi.spyOn(remoteSiteApi, 'getRemoteSites').mockResolvedValue([site('rs-1', { remoteSiteVersion: '1.6.0' }), site('rs-2')]);
    const loaded = loadRemoteSites();
    await vi.advanceTimersByTimeAsync(100);
    await settled(loaded);
    expect(useRemoteSites().sites.value).toHaveLength(2);
    expect(useCompanionStore().siteType).toBe('local');
    expect(steps).toContain('connect http://127.0.0.1:4096 as local');
  });

  it('keeps a site that is not too new, and keeps the selection when the load fails', async () => {
    await selectSite('rs-1');
    vi.spyOn(remoteSiteApi, 'getRemoteSites').mockResolvedValueOnce([site('rs-1', { remoteSiteVersion: '1.5.0.0' })]);
    await settled(loadRemoteSites());
    expect(useRemoteSites().currentSite.value?.remoteId).toBe('rs-1');

    vi.spyOn(remoteSiteApi, 'getRemoteSites').mockRejectedValueOnce(new Error('down'));
    await settled(loadRemoteSites());
    const { sites, currentSite } = useRemoteSites();
    expect([sites.value, currentSite.value]).toEqual([[], null]);
    expect([useCompanionStore().siteType, useCompanionStore().remoteUrl]).toEqual(['rs-1', 'http://cloud/desktop/remote/rs-1']);
    expect(steps).toEqual([]);
  });
});
