// The share records against the stand-in cloud: both tabs on opening, the search's wait and
// Enter, the clear icon, paging, and the share-code detail of a private row.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../../../test-support/standInCloud';
import { httpClient } from '../../../api/httpClient';
import { installTestBackend } from '../../../ipc/testBackend';
import type { MockBridge } from '../../../ipc/testing';
import kit, { $Message } from '../../../kit';
import { useConfigStore } from '../../../stores/config';
import ShareRecordModal from './ShareRecordModal.vue';

let cloud: StandInCloud;
let mock: MockBridge;
let warnings: string[];

enableAutoUnmount(afterEach);

beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  cloud.reset();
  setActivePinia(createPinia());
  ({ mock } = installTestBackend({ config: { deviceId: 'dev-1' } }));
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  warnings = [];
  vi.spyOn($Message, 'warning').mockImplementation(((text: string) => void warnings.push(text)) as never);
  await testRouter();
  await useConfigStore().loadConfig();
  await signIn(cloud);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
  document.body.innerHTML = '';
});

/** The bodies of the record requests, public ones as "P", private ones as "S". */
const queries = () =>
  cloud
    .requests()
    .filter((r) => /\/skills-marketplace\/(shares|share-records)$/.test(r.path))
    .map((r) => [r.path.endsWith('/shares') ? 'P' : 'S', r.body]);

const q = (selector: string) => document.querySelector<HTMLElement>(`.share-record-modal ${selector}`);
const rowsOf = (tab: 'public' | 'private') =>
  [...document.querySelectorAll(`.share-record-modal .share-records-${tab} .el-table__body tr`)].map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.textContent?.trim()),
  );

async function open() {
  const wrapper = mount(ShareRecordModal, { props: { modelValue: true }, global: { plugins: [kit] }, attachTo: document.body });
  await vi.waitFor(() => expect(queries()).toHaveLength(2));
  // The table's code loads with its first use.
  await vi.waitFor(() => expect(rowsOf('private').length).toBeGreaterThan(0));
  return wrapper;
}

async function typeSearch(tab: 'public' | 'private', text: string): Promise<HTMLInputElement> {
  const input = q(`.share-records-${tab} .share-records-search input`) as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
  return input;
}

describe('share records', () => {
  it('loads both tabs on opening and shows the rows as text with their states', async () => {
    await open();
    expect(queries()).toEqual([
      ['P', { pageNo: 1, pageSize: 10, keyword: '' }],
      ['S', { pageNo: 1, pageSize: 10, keyword: '' }],
    ]);
    const [first] = rowsOf('public');
    expect(first).toEqual(['public-share-1', expect.any(String), '待审批', '我', 'v1.0.0', expect.stringMatching(/^\d{4}-\d\d-\d\d /)]);
    expect(rowsOf('private').map((row) => row[2])).toEqual(['待审批', '待审批', '待审批', '审批通过', '已生效', '已失效', '已过期', '审批拒绝']);
  });

  it('searches 600 ms after the last change or at once on Enter, from page 1, and clears with the icon', async () => {
    await open();
    vi.useFakeTimers();
    await typeSearch('private', 'market');
    await vi.advanceTimersByTimeAsync(400);
    await typeSearch('private', ' market-skill-005 ');
    await vi.advanceTimersByTimeAsync(599);
    expect(queries()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await vi.waitFor(() => expect(queries()).toHaveLength(3));
    expect(queries()[2]).toEqual(['S', { pageNo: 1, pageSize: 10, keyword: 'market-skill-005' }]);
    await vi.waitFor(() => expect(rowsOf('private')).toHaveLength(1));

    const input = await typeSearch('public', 'public-share-2');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await vi.waitFor(() => expect(queries()).toHaveLength(4));
    expect(queries()[3]).toEqual(['P', { pageNo: 1, pageSize: 10, keyword: 'public-share-2' }]);

    q('.share-records-private .share-records-search .vexlo-input-icon')!.click();
    await vi.waitFor(() => expect(queries()).toHaveLength(5));
    expect(queries()[4]).toEqual(['S', { pageNo: 1, pageSize: 10, keyword: '' }]);
    expect((q('.share-records-private .share-records-search input') as HTMLInputElement).value).toBe('');
  });

  it('keeps each tab its page and size; a size change returns to page 1; a tab click reloads that tab', async () => {
    const codes = Array.from({ length: 25 }, (_, i) => ({ code: `SCX${i}`, status: 'ACTIVE', skillId: 'mk_001', skillName: `s${i}`, author: 'a', version: '1.0.0', category: 'office', createdTime: '2026-12-01 10:00:00', expireTime: '2026-12-31 10:00:00', installNum: i }));
    cloud.setFixture('shareCodes', codes);
    const wrapper = await open();
    const pager = wrapper.findAllComponents({ name: 'EPage' })[1]!;
    pager.vm.$emit('on-change', 3);
    await vi.waitFor(() => expect(queries()).toHaveLength(3));
    expect(queries()[2]).toEqual(['S', { pageNo: 3, pageSize: 10, keyword: '' }]);
    await vi.waitFor(() => expect(rowsOf('private')).toHaveLength(5));

    pager.vm.$emit('on-page-size-change', 20);
    await vi.waitFor(() => expect(queries()).toHaveLength(4));
    expect(queries()[3]).toEqual(['S', { pageNo: 1, pageSize: 20, keyword: '' }]);

    document.querySelectorAll<HTMLElement>('.share-record-modal .vexlo-tabs-tab')[1]!.click();
    await vi.waitFor(() => expect(queries()).toHaveLength(5));
    expect(queries()[4]).toEqual(['S', { pageNo: 1, pageSize: 20, keyword: '' }]);
  });

  it('shows the code detail of a private row by its state, and warns for a row without a code', async () => {
    cloud.setFixture('shareCodes', [
      { code: '', status: 'MANUAL_APPROVAL', skillId: '', skillName: 'no-code', author: 'a', version: '', category: '', createdTime: '', expireTime: '', installNum: 0 },
      { code: 'SCOLD', status: 'EXPIRED', skillId: '', skillName: 'odd', author: 'a', version: '1.0.0', category: '', createdTime: '2026-11-01 10:00:00', expireTime: '2026-12-01 10:00:00', installNum: 0 },
    ]);
    await open();
    expect(rowsOf('private')[0]!.slice(0, 5)).toEqual(['no-code', '--', '待审批', 'a', '--']);
    const buttons = [...document.querySelectorAll('.share-record-modal .share-records-private .el-table__body tr')].map((tr) => tr.querySelector<HTMLElement>('.share-show-code'));
    buttons[0]!.click();
    await flushPromises();
    expect(warnings).toEqual(['暂无分享码']);

    buttons[1]!.click();
    await vi.waitFor(() => expect(document.querySelector('.share-code-detail-modal')).not.toBeNull());
    expect(document.querySelector('.share-code-detail-modal .share-code-heading')?.textContent).toBe('分享码已过期');
    expect(document.querySelector('.share-code-detail-modal .share-code-text')?.textContent).toBe('SCOLD');
    expect(document.querySelector('.share-code-detail-modal .share-code-validity')?.textContent).toBe(' 分享码有效期为：2026年11月1日-2026年12月1日');
  });
});
