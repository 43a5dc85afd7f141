// The remote-site calls through the real cloud client against the stand-in
// cloud, and the stand-in's site engines behind their access rules.
import { request } from 'node:http';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPageConfig, signIn, startStandInCloud, testRouter, type StandInCloud } from '../../test-support/standInCloud';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { httpClient } from './httpClient';
import { remoteSiteApi } from './remoteSiteApi';
import { installedAuthHooks, setUiHooks } from './reporting';

let cloud: StandInCloud;
let mock: MockBridge;

beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
  cloud.reset();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ config: { deviceId: 'dev-1' } }));
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  setUiHooks({ showError: () => undefined, openSignIn: () => undefined });
  await testRouter();
  await loadPageConfig();
  await signIn(cloud);
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
});

const last = () => cloud.requests().at(-1)!;

/** A plain loopback request outside the page; resolves with the status and the first body chunk. */
function ask(url: string, headers: Record<string, string>): Promise<{ status: number; first: string }> {
  return new Promise((resolve, reject) => {
    const sent = request(url, { headers }, (answer) => {
      answer.once('data', (chunk: Buffer) => {
        resolve({ status: answer.statusCode ?? 0, first: chunk.toString('utf8') });
        sent.destroy();
      });
      answer.once('end', () => resolve({ status: answer.statusCode ?? 0, first: '' }));
    });
    sent.on('error', reject);
    sent.end();
  });
}

describe('remote-site calls', () => {
  it('claims a qualification, creates, renames, pauses, resumes and deletes a site', async () => {
    cloud.setFixture('remoteReadyAfterMs', null);
    expect(await remoteSiteApi.checkRemoteQualification()).toBe(false);
    await expect(remoteSiteApi.addRemoteSite('站点一')).rejects.toMatchObject({ status: 403 });
    expect(await remoteSiteApi.getRemoteQuotaRemaining()).toEqual({ startsAt: '10:00:00', startsIn: 0, remainingQuota: 20 });
    await remoteSiteApi.applyRemoteQualification();
    expect(last()).toMatchObject({ method: 'POST', path: '/desktop/manager/remote-qualifications/apply', body: {} });
    expect(await remoteSiteApi.checkRemoteQualification()).toBe(true);

    const site = (await remoteSiteApi.addRemoteSite('站点一'))!;
    expect(site).toMatchObject({ remoteName: '站点一', status: 'STARTING_RUNTIME' });
    expect(site.userExposeUrls?.api?.url).toBe(`${cloud.url}/desktop/remote/${site.remoteId}`);
    await remoteSiteApi.updateRemoteSiteName(site.remoteId, '站点二');
    expect(last()).toMatchObject({ method: 'PUT', body: { remoteName: '站点二' } });

    cloud.setRemoteSite(site.remoteId, { status: 'READY' });
    await remoteSiteApi.pauseRemoteSite(site.remoteId);
    expect(last()).toMatchObject({ method: 'PUT', path: `/desktop/manager/remotes/${site.remoteId}/pause`, body: null });
    expect((await remoteSiteApi.getRemoteSites())?.[0]?.status).toBe('PAUSING');
    await vi.waitFor(() => expect(cloud.remoteSites()[0]?.status).toBe('PAUSED'));
    await remoteSiteApi.resumeRemoteSite(site.remoteId);
    expect((await remoteSiteApi.getRemoteSites())?.[0]).toMatchObject({ remoteName: '站点二', status: 'READY' });

    await remoteSiteApi.deleteRemoteSite(site.remoteId);
    expect(last()).toMatchObject({ method: 'DELETE', path: `/desktop/manager/remotes/${site.remoteId}` });
    expect(await remoteSiteApi.getRemoteSites()).toEqual([]);
  });

  it('puts site ids into paths encoded', async () => {
    const id = 'a/../b?c';
    await expect(remoteSiteApi.updateRemoteSiteName(id, 'x')).rejects.toMatchObject({ status: 404 });
    expect(last().path).toBe('/desktop/manager/remotes/a%2F..%2Fb%3Fc/rename');
    for (const call of [remoteSiteApi.pauseRemoteSite, remoteSiteApi.resumeRemoteSite, remoteSiteApi.deleteRemoteSite]) {
      await expect(call(id)).rejects.toMatchObject({ status: 404 });
      expect(last().path).toMatch(/^\/desktop\/manager\/remotes\/a%2F\.\.%2Fb%3Fc(\/pause|\/resume)?$/);
    }
  });
});

describe('stand-in site engines', () => {
  it('answer only a live token, and the event stream only with the site id as sandbox-id', async () => {
    cloud.setFixture('remoteQualified', true);
    const site = (await remoteSiteApi.addRemoteSite('站点一'))!;
    const api = site.userExposeUrls!.api!.url!;
    const token = installedAuthHooks()!.token()!;
    const bearer = { authorization: `Bearer ${token}` };

    const sessions = await ask(`${api}/session`, bearer);
    expect(sessions.status).toBe(200);
    expect(sessions.first.startsWith('[')).toBe(true);
    expect((await ask(`${api}/session`, {})).status).toBe(401);
    expect((await ask(`${api}/global/event`, { ...bearer, 'sandbox-id': 'other' })).status).toBe(403);
    // The stream streams: its first event arrives while the answer is still open.
    const stream = await ask(`${api}/global/event`, { ...bearer, 'sandbox-id': site.remoteId });
    expect(stream).toMatchObject({ status: 200, first: expect.stringContaining('data:') });

    cloud.revokeAccessTokens();
    expect((await ask(`${api}/session`, bearer)).status).toBe(401);
  });
});
