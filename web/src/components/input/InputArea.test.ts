// The composer on the local site: hints, the slash menu's reopen guard, the folder
// reveal, paste and drop into real files under a temporary root, the picker's limit
// and a refused send. The shell's side is the test back end.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { subAgentApi } from '../../api/subAgentApi';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useConfigStore } from '../../stores/config';
import { INPUT_TAB, useInputAreaStore, type UploadEntry } from '../../stores/inputArea';
import { HINT_SUFFIX, HINTS } from './hints';
import InputArea from './InputArea.vue';

// A 1 × 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

let root: string;
let workspace: string;
let backend: TestBackend;
let mock: MockBridge;
let logs: unknown[][];
let toasts: string[];
// The engine settings each mounted composer loads, as they were asked for.
let settingLoads: Promise<unknown>[];

enableAutoUnmount(afterEach);

beforeEach(async () => {
  root = mkdtempSync(join(tmpdir(), 'tarnwick-composer-'));
  workspace = join(root, 'work');
  mkdirSync(workspace);
  logs = [];
  toasts = [];
  settingLoads = [];
  for (const name of ['listLocalSubAgents', 'getComputerOperation'] as const) {
    const load = subAgentApi[name].bind(subAgentApi) as () => Promise<unknown>;
    vi.spyOn(subAgentApi, name).mockImplementation((() => {
      const loading = load();
      settingLoads.push(loading.catch(() => undefined));
      return loading;
    }) as never);
  }
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args));
  }
  for (const type of ['error', 'warning'] as const) {
    vi.spyOn($Message, type).mockImplementation((options) => {
      toasts.push(typeof options === 'string' ? options : options.content);
      return () => undefined;
    });
  }
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({
    fsRoot: root,
    config: { workspace, backOpen: true },
    // The engine's settings: no sub-agents, the computer switched off.
    http: (request) => ({
      status: 200,
      headers: { 'content-type': 'application/json' },
      body: request.url.endsWith('/config/computer-operation') ? '{"enabled":false}' : '{}',
    }),
  }));
  await useConfigStore().loadConfig();
});

afterEach(async () => {
  vi.useRealTimers();
  // The settings the composer loads on mount may still be on their way: each ends before the
  // back end goes, and so does any load that one of them led to.
  for (let settled = -1; settled !== settingLoads.length; ) {
    settled = settingLoads.length;
    await Promise.all(settingLoads);
    await flushPromises();
  }
  vi.restoreAllMocks();
  mock.uninstall();
  rmSync(root, { recursive: true, force: true });
});

function mountComposer(props: Record<string, unknown> = {}): VueWrapper {
  return mount(InputArea, { props, global: { plugins: [kit] }, attachTo: document.body });
}

const landing = () => mountComposer({ isInputPage: true, autosize: { minRows: 4, maxRows: 4 } });
const entries = (wrapper: VueWrapper): UploadEntry[] =>
  (wrapper.findComponent({ name: 'inputActions' }).vm as unknown as { uploadList: UploadEntry[] }).uploadList;
const record = () => useInputAreaStore().getInputConfig(INPUT_TAB);

function paste(wrapper: VueWrapper, data: Record<string, unknown>): Event {
  const event = new Event('paste', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', { value: data });
  wrapper.get('textarea').element.dispatchEvent(event);
  return event;
}

function drop(wrapper: VueWrapper, files: File[]): void {
  const event = new Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { files, types: ['Files'] } });
  wrapper.get('.input-area-card').element.dispatchEvent(event);
}

const fileItem = { items: [{ kind: 'file', type: 'image/png' }], types: ['Files'] };

describe('hints on the landing page', () => {
  it('rotate every 5 s, stop while there is text, and start again from the first once it is gone', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const wrapper = landing();
    await flushPromises();
    const hint = () => wrapper.find('.input-area-hint').text();
    expect(hint()).toBe(`${HINTS[0]}${HINT_SUFFIX}`);
    vi.advanceTimersByTime(4999);
    await flushPromises();
    expect(hint()).toBe(`${HINTS[0]}${HINT_SUFFIX}`);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(hint()).toBe(`${HINTS[1]}${HINT_SUFFIX}`);
    vi.advanceTimersByTime(15_000);
    await flushPromises();
    expect(hint()).toBe(`${HINTS[4]}${HINT_SUFFIX}`);

    await wrapper.get('textarea').setValue('我');
    expect(wrapper.find('.input-area-hint').exists()).toBe(false);
    vi.advanceTimersByTime(60_000);
    await wrapper.get('textarea').setValue('');
    expect(hint()).toBe(`${HINTS[0]}${HINT_SUFFIX}`);
    vi.advanceTimersByTime(5000);
    await flushPromises();
    expect(hint()).toBe(`${HINTS[1]}${HINT_SUFFIX}`);

    // A composition stops the rotation even before any text arrives.
    await wrapper.get('textarea').trigger('keydown', { key: 'Process', keyCode: 229 });
    vi.advanceTimersByTime(20_000);
    await flushPromises();
    expect(hint()).toBe(`${HINTS[1]}${HINT_SUFFIX}`);
  });

  it('put the bare hint in with Tab, and a scene card its own', async () => {
    const wrapper = landing();
    await wrapper.get('textarea').trigger('keydown', { key: 'Tab' });
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe(HINTS[0]);
    const cards = wrapper.findAll('.input-area-scene');
    expect(cards.map((c) => c.get('.input-area-scene-title').text())).toEqual(['PPT制作', '出行规划', '电脑操作', '调研报告']);
    await cards[2]!.trigger('click');
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe(HINTS[2]);
    expect(wrapper.get('.input-area-scenes-title').text()).toBe('试一试');
  });

  it('are not shown under a conversation, which has its placeholder', () => {
    const wrapper = mountComposer({ sessionId: 'ses_1', isTalkPage: true });
    expect(wrapper.find('.input-area-hint').exists()).toBe(false);
    expect(wrapper.find('.input-area-scenes').exists()).toBe(false);
    expect(wrapper.get('textarea').attributes('placeholder')).toBe('请输入');
  });
});

describe('slash menu in the composer', () => {
  it('sends a chosen command at once without showing it, and stays shut for 100 ms after', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const wrapper = landing();
    await wrapper.get('textarea').setValue('/');
    await vi.waitFor(() => expect(document.querySelector('.slash-menu')).not.toBeNull());
    const search = document.querySelector<HTMLInputElement>('.slash-menu-search')!;
    await vi.waitFor(() => expect(document.activeElement).toBe(search));
    search.value = 'he';
    search.dispatchEvent(new Event('input'));
    await flushPromises();
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await flushPromises();
    expect(wrapper.emitted('sendMessage')).toHaveLength(1);
    expect(record()?.promptText).toBe('/help');
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe('');
    expect(document.querySelector('.slash-menu')).toBeNull();

    vi.advanceTimersByTime(99);
    await wrapper.get('textarea').setValue('/');
    expect(document.querySelector('.slash-menu')).toBeNull();
    vi.advanceTimersByTime(1);
    await wrapper.get('textarea').setValue('/ ');
    expect(document.querySelector('.slash-menu')).not.toBeNull();
    await wrapper.get('textarea').setValue('hello');
    expect(document.querySelector('.slash-menu')).toBeNull();
  });
});

describe('working folder under a conversation', () => {
  it('reveals the folder once per burst of clicks, and tells the user of a failed reveal', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const wrapper = mountComposer({ sessionId: 'ses_1', workDirectory: workspace, isTalkPage: true });
    const button = wrapper.get('.input-area-folder');
    const reveals = () => backend.calls.filter((c) => c.cmd === 'show_in_folder').map((c) => c.body);
    for (let i = 0; i < 6; i++) {
      await button.trigger('click');
      vi.advanceTimersByTime(300);
    }
    expect(reveals()).toEqual([{ path: workspace }]);
    vi.advanceTimersByTime(500);
    backend.handle('show_in_folder', () => Promise.reject(`路径不存在: ${workspace}`));
    await button.trigger('click');
    await flushPromises();
    expect(reveals()).toHaveLength(2);
    expect(logs).toContainEqual(['打开文件夹失败:', `路径不存在: ${workspace}`]);
    expect(toasts).toEqual([`打开文件夹失败: 路径不存在: ${workspace}`]);
  });

  it('is not offered on the landing page or for a remote site', () => {
    expect(landing().find('.input-area-folder').exists()).toBe(false);
    expect(mountComposer({ sessionId: 'ses_1', siteType: 'site-1', remoteId: 'site-1' }).find('.input-area-folder').exists()).toBe(false);
  });
});

describe('attachments on the local site', () => {
  it('takes a paste of copied files over, with the sizes the disk gives; an unreadable one reads 0 and is logged', async () => {
    writeFileSync(join(workspace, 'a.txt'), 'hello');
    backend.state.clipboard.files = [join(workspace, 'a.txt'), join(workspace, 'gone.pdf')];
    const wrapper = landing();
    const event = paste(wrapper, { items: [{ kind: 'string', type: 'text/uri-list' }], types: ['text/uri-list'], getData: () => `file://${workspace}/a.txt` });
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(2));
    expect(entries(wrapper).map((e) => [e.fileInfo.name, e.fileInfo.size, e.mime])).toEqual([
      ['a.txt', 5, 'text/plain'],
      ['gone.pdf', 0, 'application/pdf'],
    ]);
    expect(logs.map((l) => l[0])).toContain(`无法读取文件大小: ${join(workspace, 'gone.pdf')}`);
    await flushPromises();
    expect(wrapper.findAll('.upload-card').map((c) => c.get('.upload-card-name').text())).toEqual(['a.txt', 'gone.pdf']);

    // A text paste is the text box's own.
    expect(paste(wrapper, { items: [{ kind: 'string', type: 'text/plain' }], types: ['text/plain'], getData: () => 'hi' }).defaultPrevented).toBe(false);
  });

  it('writes a pasted picture under paste-images in the chosen folder and shows it as a thumbnail', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    backend.state.clipboard.image = `data:image/png;base64,${PNG}`;
    const wrapper = landing();
    paste(wrapper, fileItem);
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(1));
    const path = join(workspace, 'paste-images', '图片_1700000000000.png');
    expect(entries(wrapper)[0]).toMatchObject({ path, fileInfo: { name: '图片_1700000000000.png', mime: 'image/png' }, isValidFile: true });
    expect(readFileSync(path).equals(Buffer.from(PNG, 'base64'))).toBe(true);
    await flushPromises();
    expect(wrapper.find('.upload-thumb img').attributes('src')).toMatch(/^blob:/);
  });

  it('keeps only pictures of a drop, writing them under their own names inside paste-images', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    const wrapper = landing();
    drop(wrapper, [new File(['x'], 'notes.txt', { type: 'text/plain' })]);
    await flushPromises();
    expect(toasts).toEqual(['仅支持拖拽上传图片']);
    drop(wrapper, [
      new File(['x'], 'notes.txt', { type: 'text/plain' }),
      new File([Buffer.from(PNG, 'base64')], '..\\..\\escape.png', { type: 'image/png' }),
      new File(['<svg/>'], 'shape', { type: 'image/svg+xml' }),
    ]);
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(2));
    expect(readdirSync(join(workspace, 'paste-images')).sort()).toEqual(['escape_42.png', 'shape_42.png']);
    expect(readdirSync(root).sort()).toEqual(['work']);
  });

  it('refuses a write outside the folder the shell allows, and says the picture failed', async () => {
    const wrapper = mountComposer({ isInputPage: true });
    await wrapper.findComponent({ name: 'SelectFolder' }).vm.$emit('update:modelValue', tmpdir());
    drop(wrapper, [new File(['x'], 'a.png', { type: 'image/png' })]);
    await vi.waitFor(() => expect(toasts).toEqual(['图片 a.png 上传失败']));
    expect(entries(wrapper)).toEqual([]);
  });

  it('attaches the picker\'s files up to 15, with one limit toast for the choice', async () => {
    const paths = Array.from({ length: 16 }, (_, i) => join(workspace, `f${i}.txt`));
    for (const path of paths) writeFileSync(path, 'abc');
    backend.answerDialog('open', paths);
    const wrapper = landing();
    await wrapper.get('.input-actions-button').trigger('click');
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(15));
    expect(toasts).toEqual(['最多支持上传15个文件']);
    expect(backend.state.dialogs.shown[0]).toMatchObject({ kind: 'open', options: { multiple: true, title: '选择文件' } });
    expect(entries(wrapper).every((e) => e.fileInfo.size === 3)).toBe(true);

    // Full: a pasted picture is refused the same way, and nothing is written.
    backend.state.clipboard.image = `data:image/png;base64,${PNG}`;
    paste(wrapper, fileItem);
    await vi.waitFor(() => expect(toasts).toHaveLength(2));
    expect(entries(wrapper)).toHaveLength(15);
  });
});

describe('sending', () => {
  it('keeps the text and the attachments of a send the page refuses, and clears both once one goes through', async () => {
    writeFileSync(join(workspace, 'a.txt'), 'hello');
    backend.answerDialog('open', [join(workspace, 'a.txt')]);
    const wrapper = mountComposer({ sessionId: 'ses_1', sessionStatus: 'busy', stopGenera: true, isTalkPage: true, workDirectory: workspace });
    await wrapper.get('.input-actions-button').trigger('click');
    await vi.waitFor(() => expect(entries(wrapper)).toHaveLength(1));
    await wrapper.get('textarea').setValue('整理一下');
    await wrapper.get('textarea').trigger('keydown', { key: 'Enter' });
    expect(wrapper.emitted('sendMessage')).toHaveLength(1);
    expect(record()).toMatchObject({ promptText: '整理一下', selectedFolderPath: workspace, uploadList: [{ path: join(workspace, 'a.txt') }] });
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe('整理一下');
    expect(entries(wrapper)).toHaveLength(1);
    expect(useInputAreaStore().getHistory('ses_1')).toEqual([]);

    await wrapper.setProps({ sessionStatus: 'idle', stopGenera: false });
    await wrapper.get('textarea').trigger('keydown', { key: 'Enter' });
    expect(wrapper.emitted('sendMessage')).toHaveLength(2);
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe('');
    expect(entries(wrapper)).toEqual([]);
    expect(useInputAreaStore().getHistory('ses_1')).toEqual(['整理一下']);
  });

  it('redraws only the text box per key, while the send button still follows the text', async () => {
    const updates: string[] = [];
    const wrapper = mount(InputArea, {
      props: { sessionId: 'ses_1', isTalkPage: true, workDirectory: workspace },
      global: { plugins: [kit], mixins: [{ updated(this: { $options: { name?: string } }) { updates.push(this.$options.name ?? '?'); } }] },
      attachTo: document.body,
    });
    const area = wrapper.get('textarea');
    await area.setValue('a');
    expect(wrapper.get('.input-area-send').attributes('disabled')).toBeUndefined();
    updates.length = 0;
    for (const text of ['ab', 'abc', 'abcd']) await area.setValue(text);
    expect(updates).not.toContain('InputArea');
    expect(updates).toContain('EInput');
    await area.setValue('');
    expect(wrapper.get('.input-area-send').attributes('disabled')).toBeDefined();
    await area.setValue('x');
    await area.trigger('keydown', { key: 'Enter' });
    expect(record()).toMatchObject({ promptText: 'x' });
  });

  it('walks the conversation\'s history with the arrow keys and brings the draft back', async () => {
    const inputs = useInputAreaStore();
    inputs.addToHistory('ses_1', '第一句');
    inputs.addToHistory('ses_1', '第二句');
    const wrapper = mountComposer({ sessionId: 'ses_1', isTalkPage: true });
    const area = wrapper.get('textarea');
    const text = () => (area.element as HTMLTextAreaElement).value;
    await area.setValue('草稿');
    await area.trigger('keydown', { key: 'ArrowUp' });
    expect(text()).toBe('第二句');
    await area.trigger('keydown', { key: 'ArrowUp' });
    await area.trigger('keydown', { key: 'ArrowUp' });
    expect(text()).toBe('第一句');
    const element = area.element as HTMLTextAreaElement;
    element.selectionStart = element.selectionEnd = element.value.length;
    await area.trigger('keydown', { key: 'ArrowDown' });
    expect(text()).toBe('第二句');
    element.selectionStart = element.selectionEnd = element.value.length;
    await area.trigger('keydown', { key: 'ArrowDown' });
    expect(text()).toBe('草稿');
    expect(inputs.getHistoryIndex('ses_1')).toBe(-1);
  });
});
