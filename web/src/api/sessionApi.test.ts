import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { installTestBackend } from '../ipc/testBackend';
import { fakeHttp, installMockBridge, type MockBridge } from '../ipc/testing';
import { httpClient } from './httpClient';
import { setAuthHooks } from './reporting';
import { forgetServerUrl } from './serverUrl';
import { sessionApi, type SendMessageBody } from './sessionApi';

let server: TestServer;
let mock: MockBridge;
let remote: string;

beforeAll(async () => {
  server = await startTestServer({
    // A remote send whose answer is not JSON.
    '/site/session/ses%2Fx%231/message': { status: 200, headers: { 'content-type': 'text/html' }, body: '<html>' },
    '*': { status: 200, headers: { 'content-type': 'application/json' }, body: 'true' },
  });
  remote = `${server.url}/site`;
});
afterAll(() => server.close());

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  forgetServerUrl();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ serverUrl: server.url, config: { deviceId: 'dev-1' } }));
  setAuthHooks({ token: () => 'cloud-token', isRefreshing: () => false, doRefreshToken: async () => undefined, enterLoginState: async () => undefined });
  httpClient.setDefaultHeader('Authorization', 'Bearer cloud-token');
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

// Ids from outside may hold characters that would change the route; engine ids pass unchanged.
const ID = 'ses/x#1';
const ENC = 'ses%2Fx%231';
const REQ = 'per?1/2';
const REQ_ENC = 'per%3F1%2F2';
const DIR = 'C:/Users/me/my docs/a&b#c+d/文件夹';
const body: SendMessageBody = {
  parts: [
    { type: 'text', text: '你好 & bye' },
    { type: 'text', text: '文件路径：/tmp/a b.txt', synthetic: true, _fileMeta: { originalPath: '/tmp/a b.txt', filename: 'a b.txt', mime: 'text/plain' } },
  ],
};
const answers = { answers: [['是'], ['a', 'b']], rejected: false as const };

interface Row {
  call: () => Promise<unknown>;
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
}

// [operation, local call, remote call, method, path, query, local body, remote body]
type Case = [string, () => Promise<unknown>, () => Promise<unknown>, string, string, Record<string, string>, unknown, unknown?];

const cases: Case[] = [
  ['list', () => sessionApi.listLocalSessions('', undefined), () => sessionApi.listRemoteSessions(remote, '', undefined), 'GET', '/session', { all: 'true', search: '' }, undefined],
  ['list by persona', () => sessionApi.listLocalSessions('a b', 'av_1'), () => sessionApi.listRemoteSessions(remote, 'a b', 'av_1'), 'GET', '/session', { all: 'true', search: 'a b', avatarId: 'av_1' }, undefined],
  ['create', () => sessionApi.createLocalSessions(DIR), () => sessionApi.createRemoteSessions(remote, DIR), 'POST', '/session', { directory: DIR }, {}],
  ['create for a persona', () => sessionApi.createLocalSessions(DIR, 'av_1'), () => sessionApi.createRemoteSessions(remote, DIR, 'av_1'), 'POST', '/session', { directory: DIR }, { avatarId: 'av_1' }],
  ['rename', () => sessionApi.renameLocalSessions(ID, '新 title', DIR), () => sessionApi.renameRemoteSessions(ID, '新 title', remote, DIR), 'PATCH', `/session/${ENC}`, { directory: DIR }, { title: '新 title' }],
  ['delete', () => sessionApi.deleteLocalSessions(ID, DIR), () => sessionApi.deleteRemoteSessions(ID, remote, DIR), 'DELETE', `/session/${ENC}`, { directory: DIR }, undefined],
  ['batch delete', () => sessionApi.batchDeleteLocalSessions({ sessionIds: ['ses_a', ID] }), () => sessionApi.batchDeleteRemoteSessions({ sessionIds: ['ses_a', ID] }, remote), 'POST', '/session/batch-delete', {}, { sessionIds: ['ses_a', ID] }],
  ['messages', () => sessionApi.getLocalMessages(ID), () => sessionApi.getRemoteMessages(remote, ID), 'GET', `/session/${ENC}/message`, {}, undefined],
  ['engine ids unchanged', () => sessionApi.getLocalMessages('ses_abc123'), () => sessionApi.getRemoteMessages(remote, 'ses_abc123'), 'GET', '/session/ses_abc123/message', {}, undefined],
  ['send', () => sessionApi.sendMessage(ID, body, DIR), () => sessionApi.sendRemoteMessage(ID, body, DIR, remote), 'POST', `/session/${ENC}/message`, { directory: DIR }, body],
  ['abort', () => sessionApi.pauseLocalSessions(ID, DIR), () => sessionApi.pauseRemoteSessions(ID, remote, DIR), 'POST', `/session/${ENC}/abort`, { directory: DIR }, undefined],
  ['permission reply', () => sessionApi.localReply(REQ, 'once', DIR), () => sessionApi.remoteReply(remote, REQ, 'once', DIR), 'POST', `/permission/${REQ_ENC}/reply`, { directory: DIR }, { reply: 'once' }],
  ['question reply', () => sessionApi.localQuestionReply(REQ, answers, DIR), () => sessionApi.remoteQuestionReply(remote, REQ, answers, DIR), 'POST', `/question/${REQ_ENC}/reply`, { directory: DIR }, answers],
  ['question reject', () => sessionApi.localQuestionReject(REQ, DIR), () => sessionApi.remoteQuestionReject(remote, REQ, DIR), 'POST', `/question/${REQ_ENC}/reject`, { directory: DIR }, undefined, {}],
  ['slash list', () => sessionApi.listSlashCommands(), () => sessionApi.listRemoteSlashCommands(remote), 'GET', '/slash/list', {}, undefined],
  ['slash run', () => sessionApi.executeSlashCommand('/help me', ID, DIR), () => sessionApi.executeRemoteSlashCommand(remote, '/help me', ID, DIR), 'POST', '/slash/execute', {}, { input: '/help me', sessionID: ID, directory: DIR }],
];

const rows: Array<[string, 'local' | 'remote', Row]> = cases.flatMap(([name, local, far, method, path, query, localBody, remoteBody]) => [
  [name, 'local', { call: local, method, path, query, body: localBody }] as [string, 'local', Row],
  [name, 'remote', { call: far, method, path: `/site${path}`, query, body: remoteBody === undefined ? localBody : remoteBody }] as [string, 'remote', Row],
]);

describe('conversation calls', () => {
  it.each(rows)('%s (%s)', async (_name, site, row) => {
    await row.call();
    const seen = server.requests().at(-1)!;
    const url = new URL(seen.url, server.url);
    expect(seen.method).toBe(row.method);
    expect(url.pathname).toBe(row.path);
    expect(Object.fromEntries(url.searchParams)).toEqual(row.query);
    expect(seen.body === '' ? undefined : JSON.parse(seen.body)).toEqual(row.body);
    if (site === 'local') {
      // The engine client sends no credentials of its own.
      expect(seen.headers.authorization).toBeUndefined();
      expect(seen.headers['service-version']).toBeUndefined();
    } else {
      // Through the cloud client: its token and service version come along.
      expect(seen.headers.authorization).toBe('Bearer cloud-token');
      expect(seen.headers['service-version']).toBe('1.14.0');
    }
  });

  it('resolves a remote send whose answer is not JSON, with nothing', async () => {
    await expect(sessionApi.sendRemoteMessage(ID, body, DIR, remote)).resolves.toBeUndefined();
  });
});

describe('answers nobody reads', () => {
  it('are released, so the shell does not hold their requests open', async () => {
    mock.uninstall();
    mock = installMockBridge({ commands: { get_server_url: () => 'http://127.0.0.1:5' } });
    const net = fakeHttp(mock, () => ({ status: 200, headers: [['content-type', 'text/html']], body: '<html>' }));
    await expect(sessionApi.sendMessage('ses_a', body, DIR)).resolves.toBeUndefined();
    await expect(sessionApi.sendRemoteMessage('ses_a', body, DIR, 'http://127.0.0.1:6')).resolves.toBeUndefined();
    await expect(sessionApi.listRemoteSessions('http://127.0.0.1:6', '')).resolves.toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(net.live()).toEqual([]);
    expect(net.cancels.map((c) => c.cmd)).toEqual(['body_stopped', 'body_stopped', 'body_stopped']);
  });
});
