// The file tree and the file tab on the local site, over an in-memory file system
// behind the mock bridge.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writeCompactListing } from '../../ipc/dirListing';
import { fakeFs, installMockBridge, type FakeFs, type MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import FileTabContainer from './FileTabContainer.vue';
import FileTree from './FileTree.vue';

/** Waits for a condition; a loaded machine may take a while to load a reader or answer over loopback. */
const settled = (check: () => void): Promise<void> => vi.waitFor(check);

let mock: MockBridge;
let files: FakeFs;
let toasts: Array<[string, string]>;

enableAutoUnmount(afterEach);

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  toasts = [];
  for (const kind of ['info', 'success', 'warning', 'error'] as const) {
    vi.spyOn($Message, kind).mockImplementation((content) => {
      toasts.push([kind, typeof content === 'string' ? content : content.content]);
      return () => undefined;
    });
  }
  mock = installMockBridge();
  files = fakeFs(mock);
  files.file('/w/report.md', '# 报告');
  files.file('/w/<img src=x onerror=alert(1)>.txt', 'x');
  files.file('/w/sub/notes.txt', 'n');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
});

const labels = (wrapper: VueWrapper): string[] => wrapper.findAll('.file-tree-label').map((label) => label.text());
const row = (wrapper: VueWrapper, label: string) => {
  const found = wrapper.findAll('.vexlo-tree-node').find((node) => node.find('.file-tree-label').text() === label);
  if (!found) throw new Error(`no row ${label} in ${labels(wrapper).join(', ')}`);
  return found;
};

async function mountTree(props: Record<string, unknown> = {}): Promise<VueWrapper> {
  const wrapper = mount(FileTree, { props: { initialPaths: ['/w'], mode: 'local', workDirectory: '/w', ...props }, global: { plugins: [kit] } });
  await settled(() => expect(wrapper.findAll('.file-tree-label').length).toBeGreaterThan(0));
  return wrapper;
}

describe('file tree', () => {
  it('filters the loaded nodes 300 ms after the last keystroke, highlighting the match as text', async () => {
    const wrapper = await mountTree();
    expect(labels(wrapper)).toEqual(['sub', '<img src=x onerror=alert(1)>.txt', 'report.md']);
    await row(wrapper, 'sub').trigger('click');
    await settled(() => expect(labels(wrapper)).toContain('notes.txt'));
    await row(wrapper, 'sub').trigger('click');
    vi.useFakeTimers();

    const search = wrapper.get('.file-tree-search input');
    await search.setValue('NO');
    await vi.advanceTimersByTimeAsync(200);
    await search.setValue('NOTE');
    await vi.advanceTimersByTimeAsync(299);
    expect(labels(wrapper)).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    // The folder on the way to a loaded match is shown open.
    expect(labels(wrapper)).toEqual(['sub', 'notes.txt']);
    expect(wrapper.findAll('.file-tree-highlight').map((mark) => mark.text())).toEqual(['note']);

    await search.setValue('<IMG');
    await vi.advanceTimersByTimeAsync(300);
    expect(labels(wrapper)).toEqual(['<img src=x onerror=alert(1)>.txt']);
    expect(wrapper.get('.file-tree-highlight').text()).toBe('<img');
    expect(wrapper.find('.file-tree img').exists()).toBe(false);

    // The refresh icon clears the search at once.
    await wrapper.get('.file-tree-refresh').trigger('click');
    await vi.advanceTimersByTimeAsync(0);
    expect((search.element as HTMLInputElement).value).toBe('');
    expect(labels(wrapper)).toEqual(['sub', '<img src=x onerror=alert(1)>.txt', 'report.md']);
  });

  it('lists files without an extension as files and folders with a dot as folders, and skips an unreadable folder', async () => {
    files.file('/w2/Makefile', 'all:');
    files.file('/w2/release.v2/app.bin', '');
    const wrapper = await mountTree({ initialPaths: ['/w2/Makefile', '/w2/release.v2', '/w2/deleted.txt', '/missing-folder'] });
    expect(wrapper.findAll('.vexlo-tree-node').map((node) => [node.find('.file-tree-label').text(), node.classes('vexlo-tree-node-leaf')])).toEqual([
      ['Makefile', true],
      ['app.bin', true],
      ['deleted.txt', true],
    ]);
    expect(console.error).toHaveBeenCalledWith('读取目录失败: /missing-folder', expect.anything());
  });

  it('covers a load with the spinner only once it has run for a while', async () => {
    vi.useFakeTimers();
    const spinner = (wrapper: VueWrapper): boolean => wrapper.find('.file-tree-body .vexlo-spin').exists();
    // A quick listing never shows it.
    const quick = mount(FileTree, { props: { initialPaths: ['/w'], mode: 'local' }, global: { plugins: [kit] } });
    await vi.waitFor(() => expect(labels(quick)).toContain('report.md'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(spinner(quick)).toBe(false);
    quick.unmount();

    let answer: (text: string) => void = () => undefined;
    mock.handle('plugin:fs|read_dir', () => new Promise<string>((resolve) => (answer = resolve)));
    const slow = mount(FileTree, { props: { initialPaths: ['/w'], mode: 'local' }, global: { plugins: [kit] } });
    await vi.advanceTimersByTimeAsync(200);
    expect(spinner(slow)).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(spinner(slow)).toBe(true);
    answer(writeCompactListing([{ name: 'late.md', isFile: true, isDirectory: false, isSymlink: false }]));
    await vi.waitFor(() => expect(labels(slow)).toEqual(['late.md']));
    expect(spinner(slow)).toBe(false);
  });

  it('shows a spinner on the node being downloaded and ignores the actions while it runs', async () => {
    const wrapper = await mountTree({ downloading: true, downloadingFilePath: '/w/report.md' });
    expect(row(wrapper, 'report.md').find('.file-tree-node-spin').exists()).toBe(true);
    expect(row(wrapper, 'report.md').find('.file-tree-reveal').exists()).toBe(false);
    await row(wrapper, 'sub').get('.file-tree-reveal').trigger('click');
    expect(wrapper.emitted('open-folder')).toBeUndefined();
    await wrapper.setProps({ downloading: false, downloadingFilePath: '' });
    await row(wrapper, 'sub').get('.file-tree-reveal').trigger('click');
    expect(wrapper.emitted('open-folder')).toEqual([[expect.objectContaining({ id: '/w/sub', isFile: false })]]);
  });

  it('opens the working folder once per burst of clicks, and warns without one', async () => {
    const opened: string[] = [];
    mock.handle('show_in_folder', (body) => void opened.push((body as { path: string }).path));
    const wrapper = await mountTree();
    for (let i = 0; i < 3; i++) await wrapper.get('.file-tree-open-workdir').trigger('click');
    await flushPromises();
    expect(opened).toEqual(['/w']);
    const without = await mountTree({ workDirectory: '' });
    await without.get('.file-tree-open-workdir').trigger('click');
    expect(toasts).toEqual([['warning', '当前会话没有工作目录']]);
  });
});

describe('file tab reveals', () => {
  async function mountTab(): Promise<VueWrapper> {
    const wrapper = mount(FileTabContainer, { props: { initialPaths: ['/w'], mode: 'local', workDirectory: '/w' }, global: { plugins: [kit] } });
    await settled(() => expect(wrapper.findAll('.file-tree-label').length).toBe(3));
    return wrapper;
  }

  it('reveals an existing file, names a missing one with its path, and shows the file manager\'s refusal', async () => {
    const revealed: string[] = [];
    mock.handle('show_in_folder', (body) => {
      const path = (body as { path: string }).path;
      revealed.push(path);
      if (path === '/w/sub') throw `打开目录失败: 没有文件管理器`;
      return null;
    });
    const wrapper = await mountTab();
    vi.useFakeTimers({ toFake: ['Date'] });
    const reveal = async (label: string): Promise<void> => {
      vi.setSystemTime(Date.now() + 600);
      await row(wrapper, label).get('.file-tree-reveal').trigger('click');
      await flushPromises();
    };

    await reveal('report.md');
    files.nodes.delete('/w/<img src=x onerror=alert(1)>.txt');
    await reveal('<img src=x onerror=alert(1)>.txt');
    await reveal('sub');
    expect(revealed).toEqual(['/w/report.md', '/w/sub']);
    expect(toasts).toEqual([
      ['error', '文件不存在或路径无效\n/w/<img src=x onerror=alert(1)>.txt'],
      ['error', '打开文件夹失败: 打开目录失败: 没有文件管理器'],
    ]);
  });

  it('previews a clicked file and reveals it from the preview\'s header', async () => {
    mock.handle('show_in_folder', () => null);
    const wrapper = await mountTab();
    await row(wrapper, 'report.md').trigger('click');
    await settled(() => expect(wrapper.find('.file-preview-markdown').exists()).toBe(true));
    expect(wrapper.get('.file-preview-type').text()).toBe('Markdown 文档');
    await wrapper.get('.file-preview-open').trigger('click');
    await flushPromises();
    expect(mock.calls.filter((call) => call.cmd === 'show_in_folder').map((call) => call.body)).toEqual([{ path: '/w/report.md' }]);
  });
});
