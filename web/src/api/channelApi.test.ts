import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { bindingApi, channelApi, type BotConfig } from './channelApi';
import { httpClient } from './httpClient';
import { forgetServerUrl } from './serverUrl';

let server: TestServer;
let mock: MockBridge;
let site: string;

beforeAll(async () => {
  server = await startTestServer({ '*': { status: 200, headers: { 'content-type': 'application/json' }, body: 'true' } });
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

// A bot id from a form may hold characters that would change the route.
const ID = 'cli/a?b#1';
const ENC = 'cli%2Fa%3Fb%231';
const feishu: BotConfig = { enabled: true, appId: ID, appSecret: 's3cret', source: 'manual' };
const wecom: BotConfig = { enabled: true, botId: ID, secret: 's3cret', source: 'manual' };
const binding = { avatarId: 'avt_1', match: { channel: 'weixin' as const, accountId: 'wxid_1' } };

// [operation, local call, remote call, method, path, body]
type Case = [string, () => Promise<unknown>, () => Promise<unknown>, string, string, unknown];
const cases: Case[] = [
  ['list bots', () => channelApi.listBots('wecom'), () => channelApi.listRemoteBots('wecom', site), 'GET', '/wecom/bots', undefined],
  ['status', () => channelApi.getBotStatus('feishu', ID), () => channelApi.getRemoteBotStatus('feishu', site, ID), 'GET', `/feishu/bots/${ENC}/status`, undefined],
  ['save Feishu', () => channelApi.saveBotConfig('feishu', ID, feishu), () => channelApi.saveRemoteBotConfig('feishu', site, ID, feishu), 'POST', `/feishu/bots/${ENC}/config`, feishu],
  ['save WeCom', () => channelApi.saveBotConfig('wecom', ID, wecom), () => channelApi.saveRemoteBotConfig('wecom', site, ID, wecom), 'POST', `/wecom/bots/${ENC}/config`, wecom],
  ['switch', () => channelApi.toggleBotConfig('weixin', ID, { enabled: false }), () => channelApi.toggleRemoteBotConfig('weixin', site, ID, { enabled: false }), 'PUT', `/weixin/bots/${ENC}/config`, { enabled: false }],
  ['delete', () => channelApi.deleteBotConfig('feishu', ID), () => channelApi.deleteRemoteBotConfig('feishu', site, ID), 'DELETE', `/feishu/bots/${ENC}/config`, undefined],
  ['install start', () => channelApi.startBotInstall('wecom', ID), () => channelApi.startRemoteBotInstall('wecom', site, ID), 'POST', `/wecom/bots/${ENC}/install/start`, {}],
  ['install wait', () => channelApi.waitBotInstall('feishu', ID, 'k1'), () => channelApi.waitRemoteBotInstall('feishu', site, ID, 'k1'), 'POST', `/feishu/bots/${ENC}/install/wait`, { sessionKey: 'k1', timeoutMs: 30000 }],
  ['login start with a gateway', () => channelApi.startBotLogin('weixin', ID, 'http://gw'), () => channelApi.startRemoteBotLogin('weixin', site, ID, 'http://gw'), 'POST', `/weixin/bots/${ENC}/login/start`, { baseUrl: 'http://gw' }],
  ['login start without one', () => channelApi.startBotLogin('weixin', ID, ''), () => channelApi.startRemoteBotLogin('weixin', site, ID), 'POST', `/weixin/bots/${ENC}/login/start`, {}],
  ['login wait', () => channelApi.waitBotLogin('weixin', ID, 'k2'), () => channelApi.waitRemoteBotLogin('weixin', site, ID, 'k2'), 'POST', `/weixin/bots/${ENC}/login/wait`, { sessionKey: 'k2', timeoutMs: 30000 }],
  ['bindings', () => bindingApi.list(), () => bindingApi.listRemote(site), 'GET', '/avatar/bindings/list', undefined],
  ['bind', () => bindingApi.upsert(binding), () => bindingApi.upsertRemote(site, binding), 'POST', '/avatar/bindings/upsert', binding],
  ['unbind', () => bindingApi.remove('weixin', 'wxid_1'), () => bindingApi.removeRemote(site, 'weixin', 'wxid_1'), 'POST', '/avatar/bindings/remove', { channel: 'weixin', accountId: 'wxid_1' }],
];

const rows = cases.flatMap(([name, local, far, method, path, body]) => [
  [name, 'local', local, method, path, body] as const,
  [name, 'remote', far, method, `/site${path}`, body] as const,
]);

describe('channel and binding calls', () => {
  it.each(rows)('%s (%s)', async (_name, where, call, method, path, body) => {
    await call();
    const seen = server.requests().at(-1)!;
    expect([seen.method, new URL(seen.url, server.url).pathname]).toEqual([method, path]);
    expect(seen.body === '' ? undefined : JSON.parse(seen.body)).toEqual(body);
    // Remote calls carry the cloud token through the cloud client; local ones carry none.
    expect(seen.headers.authorization).toBe(where === 'remote' ? 'Bearer cloud-token' : undefined);
  });
});
