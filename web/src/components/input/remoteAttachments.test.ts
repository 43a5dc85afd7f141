// Attachments on a remote site, uploaded to the stand-in cloud's agent service
// (in-process, reached through the test back end's real HTTP): the refusals, the
// limit, pasted files and dropped pictures, and the balance refreshed after an upload.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, startStandInCloud, type StandInCloud } from '../../../test-support/standInCloud';
import { subAgentApi } from '../../api/subAgentApi';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useAuthStore } from '../../stores/auth';
import { useCompanionStore } from '../../stores/companion';
import { useConfigStore } from '../../stores/config';
import type { UploadEntry } from '../../stores/inputArea';
import InputArea from './InputArea.vue';

const SITE = 'site-7';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let root: string;
let toasts: string[];

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
  root = mkdtempSync(join(tmpdir(), 'tarnwick-remote-attach-'));
  toasts = [];
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation((options) => {
    toasts.push(typeof options === 'string' ? options : options.content);
    return () => undefined;
  });
  vi.spyOn(subAgentApi, 'listRemoteSubAgents').mockResolvedValue({});
  cloud.reset();
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ fsRoot: root, config: { deviceId: 'dev-1', workspace: root } }));
  await useConfigStore().loadConfig();
  await signIn(cloud);
  const companion = useCompanionStore();
  companion.siteType = SITE;
  companion.remoteId = SITE;
  companion.remoteUrl = `${cloud.url}/sites/${SITE}`;
});

afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
  rmSync(root, { recursive: true, force: true });
});

const mountComposer = (): VueWrapper =>
  mount(InputArea, { props: { siteType: SITE, remoteId: SITE, isInputPage: true }, global: { plugins: [kit] }, attachTo: document.body });
const entries = (wrapper: VueWrapper): UploadEntry[] =>
  (wrapper.findComponent({ name: 'inputActions' }).vm as unknown as { uploadList: UploadEntry[] }).uploadList;
const uploads = () => cloud.agentUploads().map((u) => [u.sid, u.name, u.overwrite, u.bytes.length]);
const balanceReads = () => cloud.requests().filter((r) => r.path === '/desktop/manager/credits/exp-credit').length;

/** One choice of the upload control: the files go to the page's own file input. */
async function choose(wrapper: VueWrapper, files: File[]): Promise<void> {
  // The kit loads its upload control on first use.
  await vi.waitFor(() => expect(wrapper.find('.vexlo-upload-input').exists()).toBe(true));
  const input = wrapper.get('.vexlo-upload-input').element as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new Event('change'));
  await flushPromises();
}

const sized = (name: string, size: number, type = '') => new File([new Uint8Array(size)], name, { type });

describe('the upload control of a remote site', () => {
  it('refuses empty names, empty and oversized files by name, uploads the rest to the site and refreshes the balance', async () => {
    const wrapper = mountComposer();
    const before = balanceReads();
    await choose(wrapper, [
      sized('empty.txt', 0),
      sized('big.bin', 10_485_761),
      sized('', 3),
      sized('plan.pdf', 2048),
      new File([new Uint8Array([1, 2, 3])], 'pic.png', { type: 'image/png' }),
    ]);
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(2));
    expect(toasts).toEqual(['文件 empty.txt 大小不能为0', '文件 big.bin 超过10M，上传失败', '文件名称不能为空']);
    expect(uploads()).toEqual([
      [SITE, 'plan.pdf', true, 2048],
      [SITE, 'pic.png', true, 3],
    ]);
    expect(entries(wrapper).map((e) => [e.path, e.fileInfo.size, Boolean(e.thumbnailUrl)])).toEqual([
      ['/workspace/plan.pdf', 2048, false],
      ['/workspace/pic.png', 3, true],
    ]);
    await vi.waitFor(() => expect(balanceReads()).toBe(before + 2));
  });

  it('takes at most 15, with one limit toast for a choice of 16', async () => {
    const wrapper = mountComposer();
    await choose(wrapper, Array.from({ length: 16 }, (_, i) => sized(`f${i}.txt`, 1)));
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(15));
    expect(toasts).toEqual(['最多支持上传15个文件']);
    expect(uploads()).toHaveLength(15);
  });
});

describe('paste and drop on a remote site', () => {
  it('uploads pasted files and dropped pictures, and names a failed upload', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    writeFileSync(join(root, 'a.txt'), 'hello');
    backend.state.clipboard.files = [join(root, 'a.txt')];
    const wrapper = mountComposer();
    const paste = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(paste, 'clipboardData', { value: { items: [{ kind: 'file', type: 'text/plain' }], types: ['Files'] } });
    wrapper.get('textarea').element.dispatchEvent(paste);
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(1));
    expect(cloud.agentUploads()[0]).toMatchObject({ sid: SITE, name: 'a.txt' });
    expect(Buffer.from(cloud.agentUploads()[0]!.bytes).toString()).toBe('hello');

    const drop = (file: File) => {
      const event = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'dataTransfer', { value: { files: [file], types: ['Files'] } });
      wrapper.get('.input-area-card').element.dispatchEvent(event);
    };
    drop(new File([new Uint8Array([9, 9])], 'cat.jpg', { type: 'image/jpeg' }));
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(2));
    expect(entries(wrapper)[1]).toMatchObject({ path: '/workspace/cat_42.jpg', mime: 'image/jpeg' });

    cloud.failNext('POST', '/files/upload', 500);
    drop(new File([new Uint8Array([7])], 'dog.png', { type: 'image/png' }));
    await vi.waitFor(() => expect(toasts).toEqual(['服务暂不可用', '文件 dog_42.png上传失败']));
    expect(entries(wrapper)).toHaveLength(2);
  });
});
