// The market calls against the stand-in cloud: the bodies and queries that reach it, the
// answers the pages read, and share codes kept inside their own path segment.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPageConfig, signIn, startStandInCloud, testRouter, type StandInCloud } from '../../test-support/standInCloud';
import { fetch as facilityFetch } from '../ipc/http';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { httpClient } from './httpClient';
import { setUiHooks } from './reporting';
import { skillsMarketApi } from './skillsMarket';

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
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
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

const MARKET = '/desktop/manager/skills-marketplace';
const last = (path: string) => cloud.requests().filter((r) => r.path === MARKET + path).at(-1);

describe('market calls', () => {
  it('lists with the filters the body carries and leaves absent members out', async () => {
    const page = await skillsMarketApi.getList({ pageNo: 2, pageSize: 50, keyword: '', category: undefined, skillIds: ['mk_002'] });
    expect(last('/list')?.body).toEqual({ pageNo: 2, pageSize: 50, keyword: '', skillIds: ['mk_002'] });
    expect(page?.totalSize).toBe(120);
    expect(page?.dataRows).toHaveLength(50);
    expect(page?.dataRows?.[0]).toMatchObject({ id: 'mk_051', installed: false });
    expect(page?.dataRows?.[0]).not.toHaveProperty('skillMd');

    const narrowed = await skillsMarketApi.getList({
      pageNo: 1,
      pageSize: 50,
      keyword: 'skill-00',
      category: 'dev',
      source: 'OFFICIAL',
      installed: true,
      skillIds: ['mk_002', 'mk_003'],
    });
    expect(narrowed?.dataRows?.map((row) => row.id)).toEqual(['mk_002']);
  });

  it('answers the detail and the package address as text, and records installs with an empty body', async () => {
    expect(await skillsMarketApi.getDetail('mk_001')).toContain('name: market-skill-001');
    const address = await skillsMarketApi.getDownloadUrl('mk_001');
    expect(address).toBe(`${cloud.url}/skill-files/mk_001.zip`);
    const zip = await facilityFetch(address!);
    expect(zip.status).toBe(200);
    expect(new Uint8Array(await zip.arrayBuffer()).slice(0, 4)).toEqual(new Uint8Array([0x50, 0x4b, 3, 4]));

    await skillsMarketApi.recordInstall('mk_001');
    expect(last('/install-record')).toMatchObject({ query: { skillId: 'mk_001' }, body: {} });
    expect(cloud.installRecords()).toEqual([{ skillId: 'mk_001', body: {} }]);
    expect((await skillsMarketApi.getCategories())?.map((c) => c.code)).toEqual(['office', 'dev', 'data', 'writing']);
  });

  it('shares privately: a signed upload address, the confirm with the code, then a record', async () => {
    const request = { fileName: 'digest.zip', version: '1.2.3', category: 'office', author: '我', shareType: 'PRIVATE' };
    const upload = await skillsMarketApi.getUploadUrl(request);
    expect(upload).toMatch(new RegExp(`^${cloud.url}/__standin/uploads/digest\\.zip\\?.*Signature=`));
    await facilityFetch(upload!, { method: 'PUT', body: new Uint8Array([1, 2, 3]) });
    const confirmed = await skillsMarketApi.confirmShare(request);
    expect(confirmed).toMatchObject({ code: expect.any(String), expireTime: expect.any(String), createdTime: expect.any(String) });
    const records = await skillsMarketApi.getPrivateShares({ pageNo: 1, pageSize: 10, keyword: 'digest' });
    expect(records?.dataRows).toEqual([expect.objectContaining({ skillName: 'digest', code: confirmed?.code })]);

    const publicShare = await skillsMarketApi.confirmShare({ ...request, shareType: 'PUBLIC' });
    expect(publicShare).not.toHaveProperty('code');
    expect((await skillsMarketApi.getPublicShares({ pageNo: 1, pageSize: 10 }))?.dataRows?.[0]).toMatchObject({
      name: 'digest',
      approvalStatus: 'AI_APPROVAL',
    });
  });

  it('reads share codes by state and installs an active one', async () => {
    expect(await skillsMarketApi.validateShareCode('SCACTIVE')).toEqual({ codeStatus: 'ACTIVE' });
    expect(await skillsMarketApi.validateShareCode('SCEXPIRED')).toEqual({ codeStatus: 'EXPIRED' });
    expect(await skillsMarketApi.getShareCodeDetail('SCREJECT')).toMatchObject({ code: 'SCREJECT', status: 'REJECT' });
    const install = await skillsMarketApi.installByCode('SCACTIVE');
    expect(last('/install-by-code')?.body).toEqual({ code: 'SCACTIVE' });
    expect(install).toMatchObject({ skillName: expect.any(String), downloadUrl: expect.stringMatching(/\/skill-files\/.+\.zip$/) });
  });

  it.each([
    ['an ordinary code', 'SCACTIVE', 'SCACTIVE'],
    ['a code with path and query characters', '../list?x=1#y', '..%2Flist%3Fx%3D1%23y'],
  ])('puts %s into its own path segment', async (_name, code, segment) => {
    const answer = await skillsMarketApi.validateShareCode(code);
    const request = cloud.requests().at(-1)!;
    expect(request.path).toBe(`${MARKET}/${segment}/validate`);
    expect(request.query).toEqual({});
    expect(answer?.codeStatus).toBe(code === 'SCACTIVE' ? 'ACTIVE' : 'INVALID');
  });
});

describe('category store', () => {
  it('loads once, names codes, and tries again after a failure', async () => {
    const { useCategoryStore } = await import('../stores/category');
    const store = useCategoryStore();
    cloud.failNext('GET', '/skills-marketplace/categories', 503);
    await store.loadCategories();
    expect(console.warn).toHaveBeenCalledWith('获取技能分类列表失败:', expect.anything());
    expect(store.categories).toEqual([]);
    expect(store.categoryFilterOptions).toEqual([{ value: 'all', label: '全部类别' }]);

    await store.loadCategories();
    await store.loadCategories();
    expect(cloud.requests().filter((r) => r.path === `${MARKET}/categories`)).toHaveLength(2);
    expect(store.categoryOptions[0]).toEqual({ label: '办公效率', value: 'office' });
    expect(store.categoryFilterOptions[0]).toEqual({ value: 'all', label: '全部类别' });
    expect([store.getCategoryName(''), store.getCategoryName('dev'), store.getCategoryName('unknown')]).toEqual([
      '',
      '开发工具',
      'unknown',
    ]);
  });
});
