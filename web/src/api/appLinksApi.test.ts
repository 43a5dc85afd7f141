import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { appLinksApi } from './appLinksApi';
import { forgetServerUrl } from './serverUrl';

let server: TestServer;
let mock: MockBridge;

beforeAll(async () => {
  server = await startTestServer({ '*': { status: 200, headers: { 'content-type': 'application/json' }, body: '{}' } });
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
});

const A = '/application-links/apps';
// [operation, call, method, path, body]
const cases: Array<[string, () => Promise<unknown>, string, string, unknown]> = [
  ['listApps', () => appLinksApi.listApps(), 'GET', A, undefined],
  ['connectTencentMeeting', () => appLinksApi.connectTencentMeeting('t1'), 'PUT', `${A}/tencent-meeting/connection`, { token: 't1', enabled: true }],
  ['updateTencentMeeting', () => appLinksApi.updateTencentMeeting(false), 'PATCH', `${A}/tencent-meeting/connection`, { enabled: false }],
  ['deleteTencentMeeting', () => appLinksApi.deleteTencentMeeting(), 'DELETE', `${A}/tencent-meeting/connection`, undefined],
  ['connectCtripWendao', () => appLinksApi.connectCtripWendao('t2'), 'PUT', `${A}/ctrip-wendao/connection`, { token: 't2', enabled: true }],
  ['updateCtripWendao', () => appLinksApi.updateCtripWendao(true), 'PATCH', `${A}/ctrip-wendao/connection`, { enabled: true }],
  ['deleteCtripWendao', () => appLinksApi.deleteCtripWendao(), 'DELETE', `${A}/ctrip-wendao/connection`, undefined],
  ['startBaiduNetdiskAuthorization', () => appLinksApi.startBaiduNetdiskAuthorization(), 'POST', `${A}/baidu-netdisk/authorization/start`, undefined],
  ['connectBaiduNetdisk', () => appLinksApi.connectBaiduNetdisk('c1'), 'PUT', `${A}/baidu-netdisk/connection`, { authCode: 'c1', enabled: true }],
  ['updateBaiduNetdisk', () => appLinksApi.updateBaiduNetdisk(false), 'PATCH', `${A}/baidu-netdisk/connection`, { enabled: false }],
  ['deleteBaiduNetdisk', () => appLinksApi.deleteBaiduNetdisk(), 'DELETE', `${A}/baidu-netdisk/connection`, undefined],
  ['startWpsAuthorization', () => appLinksApi.startWpsAuthorization(), 'POST', `${A}/wps/authorization/start`, undefined],
  ['getWpsAuthorizationStatus', () => appLinksApi.getWpsAuthorizationStatus(), 'GET', `${A}/wps/authorization/status`, undefined],
  ['updateWps', () => appLinksApi.updateWps(true), 'PATCH', `${A}/wps/connection`, { enabled: true }],
  ['deleteWps', () => appLinksApi.deleteWps(), 'DELETE', `${A}/wps/connection`, undefined],
  ['listEmailAccounts', () => appLinksApi.listEmailAccounts(), 'GET', `${A}/email/accounts`, undefined],
  ['createEmailAccount', () => appLinksApi.createEmailAccount('qq', 'a@qq.example', 'c2'), 'POST', `${A}/email/accounts`, { providerId: 'qq', email: 'a@qq.example', authCode: 'c2', enabled: true }],
  ['setDefaultEmailAccount', () => appLinksApi.setDefaultEmailAccount('m/1'), 'PUT', `${A}/email/default`, { accountId: 'm/1' }],
  // An id from the engine that would change the route is encoded.
  ['deleteEmailAccount', () => appLinksApi.deleteEmailAccount('m/1?x#y'), 'DELETE', `${A}/email/accounts/m%2F1%3Fx%23y`, undefined],
  ['connectBrowser', () => appLinksApi.connectBrowser(), 'PUT', `${A}/chrome-browser/connection`, undefined],
  ['getBrowserStatus', () => appLinksApi.getBrowserStatus(), 'GET', `${A}/chrome-browser/status`, undefined],
  ['deleteBrowser', () => appLinksApi.deleteBrowser(), 'DELETE', `${A}/chrome-browser/connection`, undefined],
];

describe('application-link calls', () => {
  it('covers every operation once', () => expect(new Set(cases.map(([name]) => name))).toEqual(new Set(Object.keys(appLinksApi))));

  it.each(cases)('%s', async (_name, call, method, path, body) => {
    await call();
    const seen = server.requests().at(-1)!;
    expect([seen.method, seen.url]).toEqual([method, path]);
    expect(seen.body === '' ? undefined : JSON.parse(seen.body)).toEqual(body);
  });
});
