// The file tab on a remote site against the stand-in cloud in-process: listings and
// downloads through the cloud client and the shell's HTTP facility, saves through
// the test back end's dialog and real files.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../../test-support/standInCloud';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useAuthStore } from '../../stores/auth';
import FileTabContainer from './FileTabContainer.vue';

/** Waits for a condition; a loaded machine may take a while to load a reader or answer over loopback. */
const settled = (check: () => void): Promise<void> => vi.waitFor(check);

const SITE = 'site-7';
let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let saves: string;
let toasts: Array<[string, string]>;
const every = Uint8Array.from({ length: 256 }, (_, i) => i);

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  toasts = [];
  for (const kind of ['info', 'success', 'warning', 'error'] as const) {
    vi.spyOn($Message, kind).mockImplementation((content) => {
      toasts.push([kind, typeof content === 'string' ? content : content.content]);
      return () => undefined;
    });
  }
  cloud.reset();
  cloud.putRemoteFile(SITE, 'report/a.csv', '名称,数量\n苹果,3\n');
  cloud.putRemoteFile(SITE, 'report/every.bin', every);
  cloud.putRemoteFile(SITE, 'report/empty.txt', '');
  cloud.putRemoteFile(SITE, '.tarnwick-cache/state.json', '{}');
  cloud.putRemoteFile(SITE, 'notes.md', '# 远程笔记');
  saves = mkdtempSync(join(tmpdir(), 'tarnwick-remote-saves-'));
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1' }, fsRoot: saves }));
  await testRouter();
  await signIn(cloud);
});

afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
  rmSync(saves, { recursive: true, force: true });
});

const labels = (wrapper: VueWrapper): string[] => wrapper.findAll('.file-tree-label').map((label) => label.text());
const row = (wrapper: VueWrapper, label: string) => {
  const found = wrapper.findAll('.vexlo-tree-node').find((node) => node.find('.file-tree-label').text() === label);
  if (!found) throw new Error(`no row ${label} in ${labels(wrapper).join(', ')}`);
  return found;
};
const listings = () => cloud.requests().filter((r) => r.path === '/desktop/agent/files/list').map((r) => r.query.path);

/** The file tab as a remote conversation opens it: the workspace's top ("/workspace" as "/"). */
async function mountRemote(): Promise<VueWrapper> {
  const wrapper = mount(FileTabContainer, { props: { initialPaths: ['/'], mode: 'remote', sid: SITE, workDirectory: '/workspace' }, global: { plugins: [kit] } });
  await settled(() => expect(labels(wrapper)).toEqual(['report', 'notes.md']));
  return wrapper;
}

async function openReport(wrapper: VueWrapper): Promise<void> {
  await row(wrapper, 'report').trigger('click');
  await settled(() => expect(labels(wrapper)).toContain('every.bin'));
}

describe('remote file tab', () => {
  it('lists the site\'s workspace without the engine\'s entries and loads a folder\'s children once', async () => {
    const wrapper = await mountRemote();
    expect(wrapper.find('.file-tree-open-workdir').exists()).toBe(false);
    await openReport(wrapper);
    expect(labels(wrapper)).toEqual(['report', 'a.csv', 'empty.txt', 'every.bin', 'notes.md']);
    await row(wrapper, 'report').trigger('click');
    await row(wrapper, 'report').trigger('click');
    await flushPromises();
    expect(listings()).toEqual(['/', 'report']);
    expect(cloud.requests().at(-1)?.query.sid).toBe(SITE);
  });

  it('previews a downloaded file, an empty one as such, and names one the service no longer has', async () => {
    const wrapper = await mountRemote();
    await openReport(wrapper);
    await row(wrapper, 'a.csv').trigger('click');
    await settled(() => expect(wrapper.findAll('.file-preview-csv td').map((cell) => cell.text())).toEqual(['苹果', '3']));

    await row(wrapper, 'empty.txt').trigger('click');
    await settled(() => expect(wrapper.find('.file-preview-error').exists()).toBe(true));
    expect(wrapper.get('.file-preview-error-text').text()).toBe('文件数据为空，无法预览');

    rmSync(join(cloud.siteWorkspace(SITE), 'notes.md'));
    await row(wrapper, 'notes.md').trigger('click');
    await settled(() => expect(toasts).toContainEqual(['error', '下载文件失败: notes.md']));
    const download = cloud.requests().filter((r) => r.path === '/desktop/agent/files/download').map((r) => r.query);
    expect(download).toEqual([
      { sid: SITE, file: 'report/a.csv' },
      { sid: SITE, file: 'report/empty.txt' },
      { sid: SITE, file: 'notes.md' },
    ]);
  });

  it('saves a downloaded file byte for byte where the user chose', async () => {
    const wrapper = await mountRemote();
    await openReport(wrapper);
    const target = join(saves, 'kept.bin');
    backend.answerDialog('save', target);
    await row(wrapper, 'every.bin').get('.file-tree-download').trigger('click');
    // While it runs the node shows a spinner in place of its download icon.
    expect(row(wrapper, 'every.bin').find('.file-tree-node-spin').exists()).toBe(true);
    expect(row(wrapper, 'every.bin').find('.file-tree-download').exists()).toBe(false);
    await settled(() => expect(toasts).toContainEqual(['success', '文件已保存']));
    expect(new Uint8Array(readFileSync(target))).toEqual(every);
    expect(backend.state.dialogs.shown.map(({ kind, options }) => ({ kind, options }))).toEqual([
      { kind: 'save', options: { title: '保存文件', defaultPath: 'every.bin', filters: [{ name: 'BIN 文件', extensions: ['bin'] }] } },
    ]);
    expect(toasts).toEqual([
      ['info', '正在下载: every.bin...'],
      ['success', '下载完成: every.bin'],
      ['success', '文件已保存'],
    ]);
  });

  it('writes nothing when the save dialog is cancelled', async () => {
    const wrapper = await mountRemote();
    await row(wrapper, 'notes.md').trigger('click');
    await settled(() => expect(wrapper.find('.file-preview-markdown').exists()).toBe(true));
    await wrapper.get('.file-preview-download').trigger('click');
    await settled(() => expect(backend.state.dialogs.shown).toHaveLength(1));
    await flushPromises();
    expect(backend.calls.filter((call) => call.cmd === 'plugin:fs|write_file')).toEqual([]);
    expect(existsSync(join(saves, 'notes.md'))).toBe(false);
    expect(toasts).toEqual([
      ['info', '正在下载: notes.md...'],
      ['success', '下载完成: notes.md'],
    ]);
  });
});
