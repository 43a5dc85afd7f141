// The badge and the sandbox dialog against the stand-in cloud: the question before the guard
// goes off, a refused write, the remote site's missing Skills parts, the log's reset on entry.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../../test-support/standInCloud';
import { httpClient } from '../../api/httpClient';
import { installTestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useCompanionStore } from '../../stores/companion';
import { useConfigStore } from '../../stores/config';
import { useSecurityStore } from '../../stores/security';
import SecurityBadge from './SecurityBadge.vue';
import SecuritySandboxModal from './SecuritySandboxModal.vue';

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
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  await testRouter();
  await useConfigStore().loadConfig();
  await signIn(cloud);
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
  document.body.innerHTML = '';
});

const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const writes = () => cloud.requests().filter((r) => r.method === 'PUT' && r.path.startsWith('/desktop/security/'));
const checked = (selector: string) => $(selector)?.getAttribute('aria-checked');

async function answerConfirm(button: '确认关闭' | '取消'): Promise<void> {
  await vi.waitFor(() => expect($('.vexlo-modal-confirm-footer')).not.toBeNull());
  // The newest question: an answered one stays in the page while it fades.
  const footer = [...document.querySelectorAll('.vexlo-modal-confirm-footer')].at(-1)!;
  const buttons = [...footer.querySelectorAll('button')] as HTMLElement[];
  buttons.find((b) => b.textContent?.trim() === button)!.click();
  await flushPromises();
}

async function openCard(): Promise<void> {
  $('.vexlo-poptip')!.dispatchEvent(new MouseEvent('mouseenter'));
  await vi.waitFor(() => expect($('.security-card')).not.toBeNull());
  await flushPromises();
}

describe('SecurityBadge', () => {
  it('asks before going off: "取消" sends nothing, "确认关闭" writes false; going on asks nothing', async () => {
    const badge = mount(SecurityBadge, { global: { plugins: [kit] }, attachTo: document.body });
    await vi.waitFor(() => expect(cloud.requests().some((r) => r.path.endsWith('/guard-logs'))).toBe(true));
    await openCard();
    $('.security-card-switch')!.click();
    await answerConfirm('取消');
    // The answer to "取消" would be a write right away; a read of the settings after it shows none came.
    await useSecurityStore().loadSecuritySettings();
    expect(writes()).toEqual([]);
    expect($('.security-entry')!.textContent).toBe('安全防护中');

    await openCard();
    $('.security-card-switch')!.click();
    await answerConfirm('确认关闭');
    await vi.waitFor(() => expect($('.security-entry')!.className).toContain('disabled'));
    expect(writes().map((r) => r.body)).toEqual([{ enabled: false }]);
    expect(badge.emitted('switchChange')).toEqual([[false]]);

    await openCard();
    $('.security-card-switch')!.click();
    await vi.waitFor(() => expect(badge.emitted('switchChange')).toEqual([[false], [true]]));
    expect(writes().map((r) => r.body)).toEqual([{ enabled: false }, { enabled: true }]);
    expect($('.vexlo-modal-confirm-footer')).toBeNull();
    badge.unmount();
  });
});

async function openSandbox(view: 'home' | 'log' = 'home') {
  const wrapper = mount(SecuritySandboxModal, { global: { plugins: [kit] }, attachTo: document.body });
  (wrapper.vm as unknown as { open: (v: string) => void }).open(view);
  await flushPromises();
  return wrapper;
}

describe('SecuritySandboxModal', () => {
  it('leaves its switch on when the service refuses the write', async () => {
    await openSandbox();
    cloud.failNext('PUT', '/local/dev-1/settings', 200, { result: false });
    $('.sandbox-switch')!.click();
    await answerConfirm('确认关闭');
    await vi.waitFor(() => expect(writes()).toHaveLength(1));
    await flushPromises();
    expect(useSecurityStore().securityEnabled).toBe(true);
    expect(checked('.sandbox-switch')).toBe('true');
  });

  it('offers the Skills item and the SKILLS filter on the local site only', async () => {
    const local = await openSandbox();
    expect($('.sandbox-item-skills')).not.toBeNull();
    local.unmount();
    useCompanionStore().setSiteType('rs-1', 'http://127.0.0.1:1/x');
    const remote = await openSandbox();
    expect($('.sandbox-item-skills')).toBeNull();
    expect($('.sandbox-item-prompt')).not.toBeNull();
    const columns = (remote.vm as unknown as { $: { setupState: { columns: { title?: string; filters?: { value: unknown }[] }[] } } }).$.setupState.columns;
    expect(columns.find((c) => c.title === '风险类型')!.filters!.map((f) => f.value)).toEqual(['PROMPT']);
  });

  it('resets the range, filters and page on each entry to the log', async () => {
    const wrapper = await openSandbox('log');
    await vi.waitFor(() => expect(cloud.requests().filter((r) => r.path.endsWith('/guard-logs'))).toHaveLength(1));
    const state = (wrapper.vm as unknown as { $: { setupState: Record<string, unknown> } }).$.setupState as {
      filters: { riskLevelList: string[] };
      pageNo: number;
      pageSize: number;
      range: [string, string];
      columns: { title?: string; filterRemote?: (values: string[]) => void }[];
    };
    state.columns.find((c) => c.title === '风险等级')!.filterRemote!(['HIGH']);
    state.pageSize = 50;
    await flushPromises();
    (wrapper.vm as unknown as { open: (v: string) => void }).open('log');
    await vi.waitFor(() => expect(cloud.requests().filter((r) => r.path.endsWith('/guard-logs'))).toHaveLength(3));
    const bodies = cloud.requests().filter((r) => r.path.endsWith('/guard-logs')).map((r) => r.body as Record<string, unknown>);
    expect(bodies[1]).toMatchObject({ pageNo: 1, riskLevelList: ['HIGH'] });
    expect(bodies[2]).not.toHaveProperty('riskLevelList');
    expect(bodies[2]).toMatchObject({ pageNo: 1, pageSize: 10 });
    const [start, end] = state.range.map((t) => Date.parse(t.replace(' ', 'T')));
    expect(end! - start!).toBe(7 * 86_400_000);
  });

  it('shows the log loading from its first moment until the counts and rows are in', async () => {
    let release: () => void = () => undefined;
    const store = useSecurityStore();
    const loadAvatars = store.loadAvatars;
    vi.spyOn(store, 'loadAvatars').mockImplementation(() => new Promise<void>((done) => (release = () => void loadAvatars().then(done))));
    await openSandbox('log');
    await vi.waitFor(() => expect(cloud.requests().filter((r) => r.path.endsWith('/guard-logs'))).toHaveLength(1));
    await flushPromises();
    const counts = () => [...document.querySelectorAll('.sandbox-count-value')].map((c) => c.textContent);
    // The table's own sign, or its placeholder's while its code loads.
    expect($('.sandbox-log .vexlo-spin-dot')).not.toBeNull();
    expect(counts()).toEqual(['-', '-', '-']);
    release();
    await vi.waitFor(() => expect($('.sandbox-log .vexlo-spin-dot')).toBeNull(), { timeout: 60_000 });
    expect(counts()).toEqual(['9', '5', '4']);
    expect(document.querySelectorAll('.sandbox-log .el-table__body tr')).toHaveLength(9);
  });
});
