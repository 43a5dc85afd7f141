import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import type { BindingRecord, BotRecord, ChannelKind } from '../api/channelApi';
import { httpClient } from '../api/httpClient';
import { forgetServerUrl } from '../api/serverUrl';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { computeRows, statusLabel, useChannelStore, type CompanionSummary } from './channel';
import { useCompanionStore } from './companion';

const json = (body: unknown, status = 200) => ({ status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
const personas = [
  { id: 'default', displayName: 'Tarnwick', default: true },
  { id: 'avt_1', displayName: '研究员' },
];

let server: TestServer;
let mock: MockBridge;

beforeAll(async () => {
  server = await startTestServer({
    '/feishu/bots': json({ bots: [{ botId: 'b1', appId: ' cli_1 ', configured: true, enabled: true, updatedAt: 5 }, { botId: 'b2', appId: '', updatedAt: 9 }] }),
    '/wecom/bots': json({ message: 'wecom down' }, 500),
    '/weixin/bots': json({ bots: [{ botId: 'wx1', accountId: 'wxid_1', configured: true, enabled: false }] }),
    '/avatar/bindings/list': json({ bindings: [{ avatarId: 'avt_1', match: { channel: 'feishu', accountId: 'b2' } }] }),
    '/avatar': json({ message: 'personas down' }, 503),
    '/site/avatar': json(personas),
    '/site/feishu/bots': json({ bots: [{ botId: 'r1', appId: 'cli_r' }] }),
    '/site/wecom/bots': json({ bots: [] }),
    '/site/weixin/bots': json({ bots: [] }),
    '/site/avatar/bindings/list': json({ bindings: [{ avatarId: 'avt_1', match: { channel: 'feishu', accountId: 'cli_r' } }] }),
    'DELETE /site/feishu/bots/r1/config': json({ message: '删除机器人失败' }, 500),
    '*': json(true),
  });
});
afterAll(() => server.close());

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  forgetServerUrl();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ serverUrl: server.url }));
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

const companions: CompanionSummary[] = [
  { id: 'default', name: 'Tarnwick', description: '', isDefault: true },
  { id: 'avt_1', name: '研究员', description: '', isDefault: false },
];

describe('rows', () => {
  const bot = (botId: string, extra: Partial<BotRecord> = {}): BotRecord => ({ botId, ...extra });
  // [case, channel, bot, bindings, expected row members]
  const cases: Array<[string, ChannelKind, BotRecord, BindingRecord[], Record<string, unknown>]> = [
    ['Feishu by its trimmed app id', 'feishu', bot('b1', { appId: ' cli_1 ' }), [], { accountId: 'cli_1' }],
    ['Feishu with a blank app id by its bot id', 'feishu', bot('b1', { appId: '  ' }), [], { accountId: 'b1' }],
    ['WeCom by its bot id', 'wecom', bot('wb1', { appId: 'ignored' }), [], { accountId: 'wb1' }],
    ['WeChat by its trimmed account', 'weixin', bot('wx1', { accountId: ' wxid_1 ', baseUrl: 'http://gw' }), [], { accountId: 'wxid_1', baseUrl: 'http://gw' }],
    ['WeChat without an account by its bot id', 'weixin', bot('wx1', { accountId: '' }), [], { accountId: 'wx1' }],
    ['bound: its persona', 'feishu', bot('b1', { appId: 'cli_1' }), [{ avatarId: 'avt_1', match: { channel: 'feishu', accountId: 'cli_1' } }], { agentId: 'avt_1', hasBinding: true, companion: companions[1] }],
    ['a binding of another channel does not count', 'wecom', bot('cli_1'), [{ avatarId: 'avt_1', match: { channel: 'feishu', accountId: 'cli_1' } }], { agentId: 'default', hasBinding: false, companion: companions[0] }],
    ['unbound: the default persona', 'feishu', bot('b1'), [], { agentId: 'default', hasBinding: false }],
    ['configured and enabled without status: connecting', 'feishu', bot('b1', { configured: true, enabled: true }), [], { status: 'connecting' }],
    ['configured, off: disabled', 'wecom', bot('b1', { configured: true, enabled: false }), [], { status: 'disabled' }],
    ['not configured: unconfigured', 'weixin', bot('b1', { enabled: true }), [], { status: 'unconfigured' }],
    ['the engine status wins', 'feishu', bot('b1', { configured: true, status: { status: 'error', message: 'token 过期' } }), [], { status: 'error', statusMessage: 'token 过期' }],
  ];
  it.each(cases)('%s', (_name, channel, record, bindings, expected) => {
    const all = { feishu: [], wecom: [], weixin: [], [channel]: [record] } as Record<ChannelKind, BotRecord[]>;
    expect(computeRows(all, bindings, companions)[0]).toMatchObject({ channel, botId: record.botId, ...expected });
  });

  it('sorts newest first, a missing time counting as 0, and has no persona without a default one', () => {
    const rows = computeRows(
      { feishu: [{ botId: 'old', updatedAt: 1 }], wecom: [{ botId: 'none' }], weixin: [{ botId: 'new', updatedAt: 7 }] },
      [],
      [companions[1]!],
    );
    expect(rows.map((r) => r.botId)).toEqual(['new', 'old', 'none']);
    expect(rows[0]).toMatchObject({ agentId: '', companion: null });
  });

  it('labels each status with a modifier named after it', () => {
    expect(['ready', 'connecting', 'error', 'disabled', 'unconfigured'].map((s) => statusLabel(s))).toEqual([
      { text: '运行中', className: 'channel-status--ready' },
      { text: '连接中', className: 'channel-status--connecting' },
      { text: '连接错误', className: 'channel-status--error' },
      { text: '已停用', className: 'channel-status--disabled' },
      { text: '未配置', className: 'channel-status--unconfigured' },
    ]);
  });
});

describe('store', () => {
  it('loads what it can: two failed fetches give empty lists and their texts in lastError', async () => {
    const store = useChannelStore();
    await store.loadAll();
    expect(store.feishuBots.map((b) => b.botId)).toEqual(['b1', 'b2']);
    expect([store.wecomBots, store.avatars]).toEqual([[], []]);
    expect(store.weixinBots).toHaveLength(1);
    expect(store.bindings).toHaveLength(1);
    expect(store.lastError?.split('; ').sort()).toEqual(['personas down', 'wecom down']);
    expect(store.loading).toBe(false);
    expect(store.rows.map((r) => [r.botId, r.accountId, r.hasBinding])).toEqual([
      ['b2', 'b2', true],
      ['b1', 'cli_1', false],
      ['wx1', 'wxid_1', false],
    ]);
  });

  it('deletes a bound row binding first; an unbound one only the bot', async () => {
    const store = useChannelStore();
    await store.loadAll();
    const before = server.requests().length;
    await store.deleteRow(store.rows.find((r) => r.botId === 'b2')!);
    await store.deleteRow(store.rows.find((r) => r.botId === 'wx1')!);
    expect(server.requests().slice(before).map((r) => [r.method, r.url, r.body])).toEqual([
      ['POST', '/avatar/bindings/remove', JSON.stringify({ channel: 'feishu', accountId: 'b2' })],
      ['DELETE', '/feishu/bots/b2/config', ''],
      ['DELETE', '/weixin/bots/wx1/config', ''],
    ]);
    expect(store.bindings).toEqual([]);
    expect(store.rows.map((r) => r.botId)).toEqual(['b1']);
  });

  it('on a remote site calls the site, and a failed bot deletion leaves the binding removed', async () => {
    httpClient.setDefaultHeader('Authorization', 'Bearer cloud-token');
    useCompanionStore().setSiteType('site-1', `${server.url}/site`);
    const store = useChannelStore();
    await store.loadAll();
    expect(store.lastError).toBeNull();
    expect(store.rows[0]).toMatchObject({ botId: 'r1', agentId: 'avt_1', hasBinding: true, companion: { name: '研究员' } });
    await expect(store.deleteRow(store.rows[0]!)).rejects.toMatchObject({ status: 500 });
    expect(store.bindings).toEqual([]);
    expect(store.rows).toHaveLength(1);
    const last = server.requests().slice(-2);
    expect(last.map((r) => [r.method, r.url, r.headers.authorization])).toEqual([
      ['POST', '/site/avatar/bindings/remove', 'Bearer cloud-token'],
      ['DELETE', '/site/feishu/bots/r1/config', 'Bearer cloud-token'],
    ]);
  });

  it('switches a row: the switch body, then the status, then the flag; binds by replacing or appending', async () => {
    const store = useChannelStore();
    await store.loadAll();
    const before = server.requests().length;
    await store.toggleRow(store.rows.find((r) => r.botId === 'b1')!, false);
    await store.upsertBinding('avt_1', 'feishu', 'b2');
    await store.upsertBinding('default', 'weixin', 'wxid_1');
    expect(server.requests().slice(before).map((r) => [r.method, r.url, r.body])).toEqual([
      ['PUT', '/feishu/bots/b1/config', JSON.stringify({ appId: 'cli_1', enabled: false })],
      ['GET', '/feishu/bots/b1/status', ''],
      ['POST', '/avatar/bindings/upsert', JSON.stringify({ avatarId: 'avt_1', match: { channel: 'feishu', accountId: 'b2' } })],
      ['POST', '/avatar/bindings/upsert', JSON.stringify({ avatarId: 'default', match: { channel: 'weixin', accountId: 'wxid_1' } })],
    ]);
    expect(store.feishuBots.find((b) => b.botId === 'b1')?.enabled).toBe(false);
    expect(store.bindings.map((b) => [b.avatarId, b.match.accountId])).toEqual([
      ['avt_1', 'b2'],
      ['default', 'wxid_1'],
    ]);
    expect(store.filterRows('default', 'weixin').map((r) => r.botId)).toEqual(['wx1']);
  });
});
