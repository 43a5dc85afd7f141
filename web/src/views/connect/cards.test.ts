import { describe, expect, it } from 'vitest';
import type { AppRecord } from '../../api/appLinksApi';
import { baiduTokenStatus, wpsAuthorizationStatus } from '../../components/connect/tokenStatus';
import {
  baiduCodeProblem,
  browserStateFromStatus,
  browserStateOf,
  cardFromRecord,
  emailAddressProblem,
  isConnectionMade,
  mapAccounts,
  placeholderCards,
  providerGuideUrl,
  providerOptions,
  remainingTimeText,
  EMAIL_PROVIDERS,
} from './cards';

describe('card from record', () => {
  // [case, record, action, button, enabled, badge]
  const cases: Array<[string, AppRecord, string, string, boolean, string | undefined]> = [
    ['unconfigured token app: connect', { appId: 'tencent-meeting', status: 'unconfigured' }, 'connect', '连接', false, undefined],
    ['disabled token app: manage, switch off', { appId: 'tencent-meeting', status: 'disabled' }, 'toggle', '管理', false, undefined],
    ['connected without a connection: on', { appId: 'ctrip-wendao', status: 'connected' }, 'toggle', '管理', true, undefined],
    ['the connection decides the switch', { appId: 'wps', status: 'connected', connection: { enabled: false } }, 'toggle', '管理', false, undefined],
    ['expiring: warning badge', { appId: 'baidu-netdisk', status: 'expiring' }, 'toggle', '管理', true, '即将过期'],
    ['expired: error badge', { appId: 'baidu-netdisk', status: 'expired' }, 'toggle', '管理', true, '已过期'],
    ['coming soon: connect', { appId: 'wps', status: 'coming_soon' }, 'connect', '连接', false, undefined],
    ['e-mail with two accounts: manage, still connect', { appId: 'email', status: 'unconfigured', accountCount: 2 }, 'connect', '管理', false, undefined],
    ['e-mail without accounts', { appId: 'email', status: 'unconfigured', accountCount: 0 }, 'connect', '连接', false, undefined],
    ['browser always connects', { appId: 'chrome-browser', status: 'connected', connection: { configured: true, enabled: true } }, 'connect', '连接', false, undefined],
  ];
  it.each(cases)('%s', (_name, record, action, buttonText, enabled, badge) => {
    const card = cardFromRecord(record)!;
    expect([card.action, card.buttonText, card.enabled, card.badge?.text]).toEqual([action, buttonText, enabled, badge]);
    expect(card.record).toBe(record);
  });

  it('gives an unknown application no card; four placeholders show before the first list', () => {
    expect(cardFromRecord({ appId: 'future-app', status: 'coming_soon' })).toBeNull();
    expect(placeholderCards().map((c) => [c.appId, c.action, c.buttonText])).toEqual([
      ['tencent-meeting', 'connect', '连接'],
      ['email', 'connect', '连接'],
      ['baidu-netdisk', 'connect', '连接'],
      ['chrome-browser', 'connect', '连接'],
    ]);
  });
});

describe('browser state', () => {
  const cases: Array<[string, AppRecord | undefined, string]> = [
    ['no record', undefined, 'unconfigured'],
    ['not configured', { appId: 'chrome-browser', status: 'connected', connection: { configured: false } }, 'unconfigured'],
    ['configured and connected', { appId: 'chrome-browser', status: 'connected', connection: { configured: true } }, 'connected'],
    ['configured, enabled, not answering', { appId: 'chrome-browser', status: 'error', connection: { configured: true, enabled: true } }, 'error'],
    ['configured and disabled', { appId: 'chrome-browser', status: 'disabled', connection: { configured: true, enabled: false } }, 'error'],
    ['configured, off, other status', { appId: 'chrome-browser', status: 'unconfigured', connection: { configured: true, enabled: false } }, 'unconfigured'],
  ];
  it.each(cases)('%s', (_name, record, state) => expect(browserStateOf(record)).toBe(state));

  it('follows a status poll', () => {
    expect(browserStateFromStatus({ status: 'connected' })).toBe('connected');
    expect(browserStateFromStatus({ status: 'disconnected', app: { appId: 'chrome-browser', connection: { configured: true } } })).toBe('error');
    expect(browserStateFromStatus({ status: 'disconnected' })).toBe('unconfigured');
  });

  it('counts a connection as made when configured or in a connected status', () => {
    const made = (record: AppRecord) => isConnectionMade(record);
    expect(['connected', 'disabled', 'expiring', 'expired', 'unconfigured'].map((status) => made({ appId: 'wps', status }))).toEqual([
      true,
      true,
      true,
      true,
      false,
    ]);
    expect(made({ appId: 'wps', status: 'unconfigured', connection: { configured: true } })).toBe(true);
  });
});

describe('remaining time', () => {
  const now = 1_000_000_000_000;
  const cases: Array<[string, number | undefined, string]> = [
    ['absent', undefined, ''],
    ['not finite', Number.NaN, ''],
    ['past', now - 1, ''],
    ['now', now, ''],
    ['30 s: a started minute counts', now + 30_000, '1分钟'],
    ['59 min', now + 59 * 60_000, '59分钟'],
    ['exactly two hours', now + 2 * 3_600_000, '2小时'],
    ['2 h 5 min', now + 125 * 60_000, '2小时5分钟'],
    ['1500 minutes', now + 1500 * 60_000, '1天1小时'],
    ['exactly three days', now + 3 * 1440 * 60_000, '3天'],
  ];
  it.each(cases)('%s', (_name, expiresAt, text) => expect(remainingTimeText(expiresAt, now)).toBe(text));

  it('gives the Baidu and WPS status lines their texts and tones', () => {
    const at = (authorizationStatus: string, expiresAt?: number): AppRecord => ({ appId: 'x', connection: { authorizationStatus, expiresAt } });
    const soon = now + 90 * 60_000;
    expect([baiduTokenStatus(at('expired', soon), now), baiduTokenStatus(at('expiring', soon), now), baiduTokenStatus(at('expiring'), now)]).toEqual([
      { text: '已过期，请重新获取授权码完成更新', tone: 'error' },
      { text: '即将过期，剩余 1小时30分钟', tone: 'warning' },
      { text: '即将过期，请尽快刷新授权', tone: 'warning' },
    ]);
    expect([baiduTokenStatus(at('valid', soon), now).text, baiduTokenStatus(at('unknown'), now).text, baiduTokenStatus(at('valid'), now).text]).toEqual([
      '有效，剩余 1小时30分钟',
      '有效期暂未获取到',
      '',
    ]);
    expect([wpsAuthorizationStatus(at('expired'), now), wpsAuthorizationStatus(at('expiring'), now), wpsAuthorizationStatus(at('valid'), now)]).toEqual([
      { text: '已过期，请重新授权', tone: 'error' },
      { text: '即将过期，请尽快重新授权', tone: 'warning' },
      { text: '已授权', tone: 'normal' },
    ]);
    // The record's own status stands in when its connection has none.
    expect(wpsAuthorizationStatus({ appId: 'wps', authorizationStatus: 'expired' }, now).tone).toBe('error');
  });
});

describe('e-mail providers', () => {
  it('offers the whole table without options, else the listed ones in table order with the engine names', () => {
    expect(providerOptions(undefined)).toEqual(EMAIL_PROVIDERS);
    expect(providerOptions({ providerOptions: [{ providerId: 'sina', name: '新浪' }, { providerId: 'gmail', name: 'G' }, { providerId: 'qq' }] })).toEqual([
      { key: 'qq', label: 'QQ邮箱', article: '98993' },
      { key: 'sina', label: '新浪', article: '99000' },
    ]);
  });

  it('links a provider to its article only when an article base is set', () => {
    expect(providerGuideUrl(EMAIL_PROVIDERS[2], 'https://help.example/article/')).toBe('https://help.example/article/98999');
    expect(providerGuideUrl(EMAIL_PROVIDERS[2], '')).toBe('');
  });

  it('keeps the accounts of known providers only', () => {
    const list = {
      accounts: [
        { accountId: 'a1', providerId: 'qq', providerName: 'QQ邮箱', email: 'a@qq.example', updatedAt: 5, isDefault: true },
        { accountId: 'a2', providerId: 'unknown', email: 'b@x.example' },
      ],
    };
    expect(mapAccounts(list)).toEqual([{ id: 'a1', provider: 'qq', providerLabel: 'QQ邮箱', account: 'a@qq.example', createdAt: 5, isDefault: true }]);
  });
});

describe('format checks before a call', () => {
  it.each([
    ['me@qq.example', null],
    [' first.last@mail.sub.example ', null],
    ['not-an-email', '请输入正确的邮箱地址'],
    ['me@localhost', '请输入正确的邮箱地址'],
    ['me@@qq.example', '请输入正确的邮箱地址'],
    ['me @qq.example', '请输入正确的邮箱地址'],
    ['me@qq..example', '请输入正确的邮箱地址'],
    ['@qq.example', '请输入正确的邮箱地址'],
  ])('the address "%s": %s', (text, problem) => expect(emailAddressProblem(text)).toBe(problem));

  it.each([
    ['a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6', null],
    ['  a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6\n', null],
    ['abc', '授权码应为 32 位，请检查后重新粘贴'],
    ['a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6f', '授权码应为 32 位，请检查后重新粘贴'],
  ])('the Baidu code "%s": %s', (code, problem) => expect(baiduCodeProblem(code)).toBe(problem));
});
