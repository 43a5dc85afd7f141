import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { httpClient } from '../api/httpClient';
import { scheduleApi } from '../api/scheduleApi';
import { forgetServerUrl } from '../api/serverUrl';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { useCompanionStore } from './companion';
import { useConfigStore } from './config';
import { useScheduleStore } from './schedule';

const json = (value: unknown) => ({ status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) });
const record = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, prompt: 'p', schedule: '0 9 * * *', enabled: true, ...extra });
const failure = { status: 500, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ message: '引擎出错' }) };

let server: TestServer;
let mock: MockBridge;
let site: string;

beforeAll(async () => {
  const routes = {
    'GET /scheduler': json([record('tsk_new'), record('tsk_old', { enabled: false, schedule: '0 0 9 * * 1' })]),
    'POST /scheduler/execute': json({ results: [{ success: true, sessionId: 'ses_1' }] }),
    'POST /scheduler/acknowledge': json({ results: [{ success: true }] }),
    '/scheduler/tsk_bad': failure,
    '/scheduler/tsk_bad/run': failure,
    '/scheduler/tsk_bad/enable': failure,
    '/scheduler/tsk_bad/disable': failure,
    'POST /scheduler/tsk_a/run': json({ sessionId: 'ses_run' }),
    '*': json(record('tsk_a', { enabled: false })),
  };
  const remoteRoutes = Object.fromEntries(
    Object.entries(routes).map(([key, answer]) => [key === '*' ? key : key.replace('/scheduler', '/site/scheduler'), answer]),
  );
  server = await startTestServer({ ...remoteRoutes, ...routes });
  site = `${server.url}/site`;
});
afterAll(() => server.close());

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  forgetServerUrl();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ serverUrl: server.url }));
  httpClient.setDefaultHeader('Authorization', 'Bearer cloud-token');
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

interface Seen {
  method: string;
  path: string;
  query: Record<string, string>;
  hasQuery: boolean;
  body: unknown;
  token?: string;
}

function last(): Seen {
  const seen = server.requests().at(-1)!;
  const url = new URL(seen.url, server.url);
  return {
    method: seen.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    hasQuery: seen.url.includes('?'),
    body: seen.body === '' ? undefined : JSON.parse(seen.body),
    token: seen.headers.authorization,
  };
}

const daily = { cycle: 'daily' as const, hour: 8, minute: 5 };
const ID = 'tsk/x?1';
const ENC = 'tsk%2Fx%3F1';

// [operation, call on the given site, method, path, query, body]
type Case = [string, (where: string) => Promise<unknown>, string, string, Record<string, string>, unknown];
const store = () => useScheduleStore();
const cases: Case[] = [
  ['list, nothing empty sent', (w) => store().loadTasks({ name: '', status: undefined, directory: null, sourceSessionId: '' }, w), 'GET', '/scheduler', {}, undefined],
  ['list by name', (w) => store().loadTasks({ name: '日 报' }, w), 'GET', '/scheduler', { name: '日 报' }, undefined],
  ['update', (w) => store().updateTask(ID, 'n', 'p', { cycle: 'custom', hour: 9, minute: 0, customExpression: '0 9 * * 1-5' }, w), 'PATCH', `/scheduler/${ENC}`, {}, { name: 'n', prompt: 'p', schedule: '0 9 * * 1-5' }],
  ['delete', (w) => store().deleteTask(ID, w), 'DELETE', `/scheduler/${ENC}`, {}, undefined],
  ['pause', (w) => store().pauseTask(ID, w), 'POST', `/scheduler/${ENC}/disable`, {}, undefined],
  ['resume', (w) => store().resumeTask(ID, w), 'POST', `/scheduler/${ENC}/enable`, {}, undefined],
  ['run', (w) => store().runTask('tsk_abc123', w), 'POST', '/scheduler/tsk_abc123/run', {}, undefined],
  ['get one', (w) => store().getTask(ID, w), 'GET', `/scheduler/${ENC}`, {}, undefined],
  ['by source conversation', (w) => store().getTasksBySourceSession('ses_1', w), 'GET', '/scheduler', { sourceSessionId: 'ses_1' }, undefined],
];

describe('scheduler calls of the store', () => {
  const rows = cases.flatMap(([name, call, method, path, query, body]) => [
    [name, 'local', call, method, path, query, body] as const,
    [name, 'remote', call, method, `/site${path}`, query, body] as const,
  ]);

  it.each(rows)('%s (%s)', async (_name, where, call, method, path, query, body) => {
    if (where === 'remote') useCompanionStore().setSiteType('site-1', site);
    await call(where === 'remote' ? 'site-1' : 'local');
    const seen = last();
    expect([seen.method, seen.path, seen.query, seen.body]).toEqual([method, path, query, body]);
    if (Object.keys(query).length === 0) expect(seen.hasQuery).toBe(false);
    // Remote calls go through the cloud client and carry its token; local ones carry none.
    expect(seen.token).toBe(where === 'remote' ? 'Bearer cloud-token' : undefined);
  });

  it.each([
    ['local with a workspace', 'local', '/work/我的 文件', { directory: '/work/我的 文件' }],
    ['local without a workspace', 'local', '', {}],
    ['remote', 'site-1', '/ignored', { directory: '/workspace' }],
  ] as const)('creates (%s) in the right folder, first in the list', async (_name, where, workspace, query) => {
    useConfigStore().config = { workspace } as never;
    if (where !== 'local') useCompanionStore().setSiteType(where, site);
    const schedule = useScheduleStore();
    schedule.setSiteType(where);
    await schedule.loadTasks();
    await schedule.createTask('n', 'p', { cycle: 'weekly', hour: 8, minute: 5, weekDay: 3 }, 'default', 'isolate');
    const seen = last();
    expect([seen.path, seen.query, seen.body]).toEqual([
      where === 'local' ? '/scheduler' : '/site/scheduler',
      query,
      { name: 'n', prompt: 'p', schedule: '5 8 * * 3', avatarId: 'default', sessionMode: 'isolate' },
    ]);
    expect(schedule.tasks.map((t) => t.id)).toEqual(['tsk_a', 'tsk_new', 'tsk_old']);
  });

  it('asks for missed runs with the folder and sends the batch ids', async () => {
    await scheduleApi.listMissed('');
    expect([last().query, last().hasQuery]).toEqual([{ status: 'missed' }, true]);
    await scheduleApi.listMissedRemote(site, '/w');
    expect([last().path, last().query]).toEqual(['/site/scheduler', { status: 'missed', directory: '/w' }]);
    await expect(scheduleApi.executeMissed(['a', 'b'])).resolves.toEqual([{ success: true, sessionId: 'ses_1' }]);
    expect([last().path, last().hasQuery, last().body]).toEqual(['/scheduler/execute', false, { taskIds: ['a', 'b'] }]);
    await scheduleApi.acknowledgeMissedRemote(site, ['c'], '/w');
    expect([last().path, last().query, last().body]).toEqual(['/site/scheduler/acknowledge', { directory: '/w' }, { taskIds: ['c'] }]);
  });
});

describe('the store', () => {
  it('keeps one list per site and prepares every task', async () => {
    const schedule = useScheduleStore();
    await schedule.loadTasks();
    expect(schedule.tasks.map((t) => [t.id, t.status, t.sessionMode, t.plan?.cycle])).toEqual([
      ['tsk_new', 'active', 'isolate', 'daily'],
      ['tsk_old', 'paused', 'isolate', undefined],
    ]);
    useCompanionStore().setSiteType('site-1', site);
    schedule.setSiteType('site-1');
    expect(schedule.tasks).toEqual([]);
    await schedule.pauseTask('tsk_new', 'local');
    expect(schedule.tasks).toEqual([]);
    schedule.setSiteType('local');
    expect(schedule.tasks.map((t) => [t.id, t.status])).toEqual([
      ['tsk_new', 'active'],
      ['tsk_old', 'paused'],
    ]);
    await schedule.runTask('tsk_a');
    await schedule.pauseTask('tsk_a');
    expect(schedule.tasks.length).toBe(2);
  });

  it('logs failures with their texts and passes the writing ones on', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const schedule = useScheduleStore();
    const plan = { cycle: 'daily' as const, hour: 1, minute: 2 };
    await expect(schedule.updateTask('tsk_bad', 'n', 'p', plan)).rejects.toMatchObject({ message: '引擎出错' });
    await expect(schedule.deleteTask('tsk_bad')).rejects.toBeTruthy();
    await expect(schedule.pauseTask('tsk_bad')).rejects.toBeTruthy();
    await expect(schedule.resumeTask('tsk_bad')).rejects.toBeTruthy();
    await expect(schedule.runTask('tsk_bad')).rejects.toBeTruthy();
    await expect(schedule.getTask('tsk_bad')).resolves.toBeNull();
    mock.uninstall();
    ({ mock } = installTestBackend({ serverUrl: 'http://127.0.0.1:1' }));
    forgetServerUrl();
    await expect(schedule.createTask('n', 'p', daily, 'default', 'reuse')).rejects.toBeTruthy();
    await expect(schedule.getTasksBySourceSession('ses_1')).resolves.toEqual([]);
    await schedule.loadTasks();
    expect(schedule.tasks).toEqual([]);
    expect(errors.mock.calls.map((call) => call[0])).toEqual([
      '更新定时任务失败:',
      '删除定时任务失败:',
      '禁用定时任务失败:',
      '启用定时任务失败:',
      '运行定时任务失败:',
      '获取定时任务失败:',
      '创建定时任务失败:',
      '按来源会话获取定时任务失败:',
      '加载定时任务列表失败:',
    ]);
  });
});
