// The security store and the service client against the stand-in cloud: the paths of the
// local and remote sites, nothing sent without an id, and the fallbacks.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../test-support/standInCloud';
import { httpClient } from '../api/httpClient';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { $Message } from '../kit';
import { useCompanionStore } from './companion';
import { useConfigStore } from './config';
import { useSecurityStore } from './security';

let cloud: StandInCloud;
let mock: MockBridge;

beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

async function prepare(deviceId: string | null): Promise<void> {
  cloud.reset();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ config: { deviceId: deviceId ?? 'sign-in-device' } }));
  await testRouter();
  const config = useConfigStore();
  await config.loadConfig();
  await signIn(cloud);
  // Signing in needs a device id; the store is then left without one.
  if (deviceId === null) config.config = { ...config.config!, deviceId: null };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

const securityRequests = () => cloud.requests().filter((r) => r.path.startsWith('/desktop/security/'));

describe('on the local site', () => {
  beforeEach(() => prepare('dev/1'));

  it('reads and writes the switch under the encoded device id', async () => {
    const security = useSecurityStore();
    await security.loadSecuritySettings();
    expect(security.securityEnabled).toBe(true);
    expect(await security.toggleSecurity(false)).toBe(false);
    security.securityEnabled = true;
    await security.loadSecuritySettings();
    expect(security.isProtected).toBe(false);
    expect(securityRequests().map((r) => `${r.method} ${r.path}`)).toEqual([
      'GET /desktop/security/local/dev%2F1/settings',
      'PUT /desktop/security/local/dev%2F1/settings',
      'GET /desktop/security/local/dev%2F1/settings',
    ]);
    expect(securityRequests()[1]!.body).toEqual({ enabled: false });
  });

  it('keeps the switch when the service refuses or fails the write', async () => {
    const security = useSecurityStore();
    cloud.failNext('PUT', '/local/dev%2F1/settings', 200, { result: false });
    expect(await security.toggleSecurity(false)).toBe(true);
    cloud.failNext('PUT', '/local/dev%2F1/settings', 500);
    expect(await security.toggleSecurity(false)).toBe(true);
    expect(console.error).toHaveBeenCalledWith('切换安全防护开关失败:', expect.anything());
    expect($Message.error).toHaveBeenCalledTimes(1);
  });

  it('loads the three latest records of the week with their shown content', async () => {
    const security = useSecurityStore();
    await security.loadRecentRecords();
    const [query] = securityRequests().map((r) => r.body as Record<string, unknown>);
    expect(query).toMatchObject({ pageNo: 1, pageSize: 3 });
    const span = Date.parse(String(query!.endTime).replace(' ', 'T')) - Date.parse(String(query!.startTime).replace(' ', 'T'));
    expect(span).toBe(168 * 3_600_000);
    expect(security.recentRecords.map((r) => [r.riskType, r.displayAuditContent])).toEqual([
      ['PROMPT', '请整理工作目录中的文件 0'],
      ['SKILLS', 'pdf-tools-1'],
      ['PROMPT', '请整理工作目录中的文件 2'],
    ]);
  });

  it('sends times and filters only when set, and reads the overview as it comes', async () => {
    const security = useSecurityStore();
    const bare = await security.fetchSecurityLogs(2, 10);
    expect(bare.totalSize).toBe(48);
    expect(bare.data).toHaveLength(10);
    const filtered = await security.fetchSecurityLogs(1, 50, '', undefined, [], ['HIGH'], ['avt_writer'], []);
    expect(filtered.data.every((r) => r.riskLevel === 'HIGH' && r.avatarName === '写作助手')).toBe(true);
    expect(securityRequests().map((r) => r.body)).toEqual([
      { pageNo: 2, pageSize: 10 },
      { pageNo: 1, pageSize: 50, riskLevelList: ['HIGH'], avatarIdList: ['avt_writer'] },
    ]);
    expect(await security.fetchLogOverview('2000-01-01 00:00:00', '2100-01-01 00:00:00')).toEqual({ totalCount: 48, passCount: 24, riskCount: 24 });
    expect(security.loading).toBe(false);
  });

  it('falls back on failures', async () => {
    const security = useSecurityStore();
    for (const path of ['/local/dev%2F1/guard-logs', '/local/dev%2F1/guard-logs', '/local/dev%2F1/overview']) cloud.failNext('POST', path, 500);
    cloud.failNext('GET', '/local/dev%2F1/avatars', 500);
    await security.loadRecentRecords();
    await security.loadAvatars();
    expect([security.recentRecords, security.avatars]).toEqual([[], []]);
    expect(await security.fetchSecurityLogs(1, 10)).toEqual({ totalSize: 0, data: [] });
    expect(await security.fetchLogOverview('a', 'b')).toEqual({ totalCount: 0, passCount: 0, riskCount: 0 });
    for (const text of ['加载最近防护记录失败:', '加载分身列表失败:', '加载安全日志失败:', '加载日志概览失败:']) {
      expect(console.error).toHaveBeenCalledWith(text, expect.anything());
    }
  });
});

describe('on a remote site', () => {
  beforeEach(async () => {
    await prepare('dev-1');
    useCompanionStore().setSiteType('rs/7', 'http://127.0.0.1:1/site');
  });

  it('addresses the site by its encoded id and maps its pass count', async () => {
    const security = useSecurityStore();
    expect(security.isRemote).toBe(true);
    await security.loadSecuritySettings();
    await security.loadAvatars();
    const overview = await security.fetchLogOverview('2000-01-01 00:00:00', '2100-01-01 00:00:00');
    expect(overview).toEqual({ totalCount: 48, passCount: 24, riskCount: 24 });
    expect(security.avatars.map((a) => a.avatarId)).toEqual(['default', 'avt_writer']);
    expect(console.log).toHaveBeenCalledWith('[securityStore] 加载远端安全防护配置, sandboxId:', 'rs/7');
    expect(new Set(securityRequests().map((r) => r.path.split('/').slice(0, 5).join('/')))).toEqual(new Set(['/desktop/security/remote/rs%2F7']));
  });
});

describe('without an id', () => {
  it.each([
    ['locally without a device id', null, 'local', '[securityStore] 本地模式下 deviceId 为空，跳过加载安全防护配置'],
    ['remotely without a site id', 'dev-1', '', '[securityStore] 远端模式下 sandboxId 为空，跳过加载安全防护配置'],
  ])('%s sends nothing and falls back', async (_name, deviceId, site, warning) => {
    await prepare(deviceId);
    useCompanionStore().setSiteType(site);
    const security = useSecurityStore();
    security.securityEnabled = false;
    await security.loadSecuritySettings();
    expect(security.securityEnabled).toBe(true);
    expect(console.warn).toHaveBeenCalledWith(warning);
    expect(await security.toggleSecurity(false)).toBe(false);
    await security.loadRecentRecords();
    await security.loadAvatars();
    expect([security.recentRecords, security.avatars]).toEqual([[], []]);
    expect(await security.fetchLogOverview('a', 'b')).toEqual({ totalCount: 0, passCount: 0, riskCount: 0 });
    expect(await security.fetchSecurityLogs(1, 10)).toEqual({ totalSize: 0, data: [] });
    expect(securityRequests()).toEqual([]);
  });
});
