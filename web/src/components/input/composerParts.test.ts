// The composer's parts on their own: the slash menu, the attachment strip, the
// folder chooser, the sub-agent popover and the permission dialog.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultAppConfig } from '../../ipc/testBackend';
import { fakeDialogs, fakeFs, fakeHttp, installMockBridge, type FakeDialogs, type FakeFs, type MockBridge } from '../../ipc/testing';
import kit from '../../kit';
import { useConfigStore } from '../../stores/config';
import type { SubAgentEntry, UploadEntry } from '../../stores/inputArea';
import { attachmentEntry } from './attachments';
import ComputerPermissionDialog from './ComputerPermissionDialog.vue';
import SelectFolder from './SelectFolder.vue';
import SlashCommandMenu from './SlashCommandMenu.vue';
import SubAgentConfig from './SubAgentConfig.vue';
import uploadFilesList from './uploadFilesList.vue';

let mock: MockBridge;
let files: FakeFs;
let dialogs: FakeDialogs;
let slashAnswer: unknown;

enableAutoUnmount(afterEach);

beforeEach(() => {
  document.body.innerHTML = '';
  setActivePinia(createPinia());
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  mock = installMockBridge();
  mock.handle('get_server_url', () => 'http://127.0.0.1:4096');
  mock.handle('update_config', () => null);
  files = fakeFs(mock);
  dialogs = fakeDialogs(mock);
  slashAnswer = { commands: [{ name: 'compact', description: '压缩上下文', category: 'session' }] };
  fakeHttp(mock, () => ({ status: 200, headers: [['content-type', 'application/json']], body: JSON.stringify(slashAnswer) }));
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('slash menu', () => {
  const mountMenu = () =>
    mount(SlashCommandMenu, {
      props: { visible: true, position: { x: 10, y: 100 }, inputRect: { top: 40, bottom: 96, left: 10, right: 600 } },
      global: { plugins: [kit] },
      attachTo: document.body,
    });
  const items = () => [...document.querySelectorAll('.slash-menu-item')];
  const active = () => document.querySelector('.slash-menu-item-active .slash-menu-name')?.textContent;
  const key = (target: EventTarget, name: string) => target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));

  it('lists the built-in commands and the engine\'s, moves the highlight with the keys and the pointer, and scrolls it into view', async () => {
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, 'scrollIntoView').mockImplementation(function (this: HTMLElement) {
      scrolled.push(this.querySelector('.slash-menu-name')?.textContent ?? '');
    });
    const menu = mountMenu();
    await vi.waitFor(() => expect(items()).toHaveLength(11));
    expect(document.querySelector('.slash-menu-title')?.textContent).toBe('快捷命令');
    expect(document.querySelector('.slash-menu-hint')?.textContent).toBe('↑↓ 选择，Enter 确认，Esc 关闭');
    expect(items()[0]!.querySelector('.slash-menu-aliases')?.textContent).toBe('/帮助, /?');
    const search = document.querySelector<HTMLInputElement>('.slash-menu-search')!;
    expect(search.placeholder).toBe('搜索命令...');
    expect(document.activeElement).toBe(search);

    key(search, 'ArrowUp');
    await flushPromises();
    expect(active()).toBe('/help');
    for (let i = 0; i < 12; i++) key(search, 'ArrowDown');
    await flushPromises();
    expect(active()).toBe('/compact');
    expect(scrolled.at(-1)).toBe('/compact');
    items()[3]!.dispatchEvent(new MouseEvent('mouseenter'));
    await flushPromises();
    expect(active()).toBe('/commands');

    // A search that leaves fewer entries pulls the highlight back to the last one.
    key(search, 'ArrowDown');
    key(search, 'ArrowDown');
    search.value = 'sk';
    search.dispatchEvent(new Event('input'));
    await flushPromises();
    expect(items().map((i) => i.querySelector('.slash-menu-name')?.textContent)).toEqual(['/skill', '/skills']);
    expect(active()).toBe('/skills');
    key(search, 'Enter');
    expect(menu.emitted('select')).toEqual([[expect.objectContaining({ name: 'skills' })]]);

    search.value = 'zzz';
    search.dispatchEvent(new Event('input'));
    await flushPromises();
    expect(document.querySelector('.slash-menu-empty')?.textContent).toBe(' 没有找到匹配的命令 ');
  });

  it('uses the built-in list when the engine\'s cannot be had', async () => {
    slashAnswer = 'not json';
    mock.handle('plugin:http|fetch', () => Promise.reject('refused'));
    mountMenu();
    await flushPromises();
    await vi.waitFor(() => expect(items()).toHaveLength(10));
  });

  it('closes on Escape anywhere and on a click outside, and takes its listeners along when it goes', async () => {
    const added = vi.spyOn(document, 'addEventListener');
    const removed = vi.spyOn(document, 'removeEventListener');
    const menu = mountMenu();
    await flushPromises();
    key(document.body, 'Escape');
    document.querySelector<HTMLElement>('.slash-menu-title')!.click();
    expect(menu.emitted('close')).toHaveLength(1);
    document.body.click();
    expect(menu.emitted('close')).toHaveLength(2);

    const own = (spy: typeof added) => spy.mock.calls.filter(([type]) => type === 'keydown' || type === 'click').map(([type, listener]) => [type, listener]);
    const mine = own(added);
    expect(mine.map(([type]) => type).sort()).toEqual(['click', 'keydown']);
    menu.unmount();
    expect(own(removed)).toEqual(expect.arrayContaining(mine));
  });
});

describe('attachment strip', () => {
  it('shows pictures as thumbnails and files as cards, and releases every object URL it made or was given', async () => {
    files.file('/home/u/shot.png', new Uint8Array([137, 80, 78, 71]));
    let next = 0;
    const made: string[] = [];
    const released: string[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
      made.push(`blob:test/${++next}`);
      return made.at(-1)!;
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void released.push(url));
    const pasted = attachmentEntry('/home/u/work/paste-images/图片_1.png', 10, undefined, 'blob:given/1');
    const local = attachmentEntry('/home/u/shot.png', 4);
    const doc = attachmentEntry('/home/u/方案.docx', 2_500_000);
    const list: UploadEntry[] = [pasted, local, doc];
    const strip = mount(uploadFilesList, { props: { uploadList: list }, global: { plugins: [kit] } });
    await vi.waitFor(() => expect(made).toEqual(['blob:test/1']));
    await flushPromises();
    expect(strip.findAll('.upload-thumb img').map((img) => img.attributes('src'))).toEqual(['blob:given/1', 'blob:test/1']);
    const card = strip.get('.upload-card');
    expect([card.get('.upload-card-name').text(), card.get('.upload-card-ext').text(), card.get('.upload-card-size').text()]).toEqual([
      '方案.docx',
      'docx',
      '2.38MB',
    ]);
    expect(card.get('.file-badge').attributes('data-icon')).toBe('word');

    await strip.findAll('.upload-thumb-remove')[1]!.trigger('click');
    expect(strip.emitted('onRemove')).toEqual([[1, local]]);
    await strip.setProps({ uploadList: [pasted, doc] });
    expect(released).toEqual(['blob:test/1']);
    strip.unmount();
    expect(released).toEqual(['blob:test/1', 'blob:given/1']);
  });

  it('scrolls by 250 px, with a left button once scrolled and a right one while the cards are wider', async () => {
    const list = Array.from({ length: 6 }, (_, i) => attachmentEntry(`/home/u/f${i}.txt`, 1));
    const strip = mount(uploadFilesList, { props: { uploadList: list }, global: { plugins: [kit] }, attachTo: document.body });
    const track = strip.get('.upload-strip-track').element as HTMLElement;
    Object.defineProperties(track, { scrollWidth: { value: 1200, configurable: true }, clientWidth: { value: 500, configurable: true } });
    await strip.get('.upload-strip-track').trigger('scroll');
    expect([strip.find('.upload-strip-left').exists(), strip.find('.upload-strip-right').exists()]).toEqual([false, true]);
    await strip.get('.upload-strip-right').trigger('click');
    expect(track.scrollLeft).toBe(250);
    expect(strip.find('.upload-strip-left').exists()).toBe(true);
  });
});

describe('folder chooser', () => {
  async function chooser(modelValue: string, recent: string[]) {
    useConfigStore().config = { ...defaultAppConfig(), workspace: '/home/u/work', recentFolders: recent };
    const wrapper = mount(SelectFolder, { props: { defaultPath: '/home/u/work', modelValue }, global: { plugins: [kit], stubs: { teleport: true } }, attachTo: document.body });
    await wrapper.get('.select-folder-value').trigger('click');
    return wrapper;
  }
  const marked = (wrapper: Awaited<ReturnType<typeof chooser>>) =>
    wrapper.findAll('.select-folder-current').map((item) => item.find('.check-ellipsis, .select-folder-path').text());

  it('marks the default while none is chosen, else the chosen one', async () => {
    let wrapper = await chooser('', ['/a', '/b']);
    expect(wrapper.get('.select-folder-tag').text()).toBe('默认');
    expect(wrapper.get('.select-folder-heading').text()).toBe('最近选择');
    expect(marked(wrapper)).toEqual(['/home/u/work']);
    wrapper.unmount();
    wrapper = await chooser('/b', ['/a', '/b']);
    expect(marked(wrapper)).toEqual(['/b']);
    expect(wrapper.get('.select-folder-text').text()).toBe('/b');
  });

  it('moves a chosen recent folder to the front and puts a picked one first, keeping three without copies', async () => {
    const saved: unknown[] = [];
    mock.handle('update_config', (body) => {
      saved.push((body as { config: { recentFolders: string[] } }).config.recentFolders);
      return null;
    });
    mock.handle('plugin:fs|stat', () => ({ isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: null }));
    const wrapper = await chooser('', ['/a', '/b', '/c']);
    await wrapper.findAll('.select-folder-recent')[2]!.trigger('click');
    await vi.waitFor(() => expect(wrapper.emitted('change')).toEqual([['/c']]));
    expect(useConfigStore().recentFolders).toEqual(['/c', '/a', '/b']);

    dialogs.answer('open', '/d');
    await wrapper.get('.select-folder-value').trigger('click');
    await wrapper.get('.select-folder-pick').trigger('click');
    await vi.waitFor(() => expect(wrapper.emitted('update:modelValue')).toEqual([['/c'], ['/d']]));
    expect(dialogs.shown.at(-1)!.body.options).toMatchObject({ directory: true, title: '选择工作文件夹' });
    await vi.waitFor(() => expect(saved).toEqual([['/c', '/a', '/b'], ['/d', '/c', '/a']]));

    await wrapper.get('.select-folder-value').trigger('click');
    await wrapper.findAll('.select-folder-item')[0]!.trigger('click');
    expect(wrapper.emitted('change')!.at(-1)).toEqual(['/home/u/work']);
    expect(saved).toHaveLength(2);
  });
});

describe('sub-agent popover', () => {
  const entries: SubAgentEntry[] = [
    { id: 'BROWSER', name: 'browser', isOpen: false, tags: [], description: '', isExperimental: true, isLoading: false },
    { id: 'RESEARCH', name: '深度研究', isOpen: true, tags: ['调研'], description: '检索资料', isExperimental: false, isLoading: true },
  ];

  it('opens above the button under a conversation, lists the entries and reports a switch with the new state', async () => {
    const wrapper = mount(SubAgentConfig, { props: { subAgentList: entries, isTalkPage: true }, global: { plugins: [kit], stubs: { teleport: true } }, attachTo: document.body });
    await wrapper.get('.sub-agent-button').trigger('click');
    expect(wrapper.emitted('open-modal')).toHaveLength(1);
    expect(wrapper.get('.vexlo-poptip-popper').classes()).toContain('vexlo-placement-top-start');
    expect(wrapper.get('.vexlo-poptip-popper').attributes('style')).toContain('width: 200px');
    expect(wrapper.get('.sub-agent-title').text()).toBe('内置子代理');
    const rows = wrapper.findAll('.sub-agent-row');
    expect(rows.map((r) => [r.get('.sub-agent-name').text(), r.find('.sub-agent-experimental').exists(), r.get('.vexlo-switch').text()])).toEqual([
      ['browser', true, '关闭'],
      ['深度研究', false, '开启'],
    ]);
    expect(rows[1]!.get('.vexlo-switch').classes()).toContain('vexlo-switch-loading');
    await rows[0]!.get('.vexlo-switch').trigger('click');
    expect(wrapper.emitted('switch-change')).toEqual([[{ ...entries[0], isOpen: true }, true]]);
    expect(wrapper.emitted('update:subAgentList')).toEqual([[[{ ...entries[0], isOpen: true }, entries[1]]]]);
    // A switch still at work takes no second change.
    await rows[1]!.get('.vexlo-switch').trigger('click');
    expect(wrapper.emitted('switch-change')).toHaveLength(1);
  });

  it("turns the button's tooltip off while the popover it opens is shown", async () => {
    const wrapper = mount(SubAgentConfig, { props: { subAgentList: entries }, global: { plugins: [kit], stubs: { teleport: true } } });
    const buttonTip = () => wrapper.findAllComponents({ name: 'ETooltip' }).find((tip) => tip.props('content') === '内置子代理')!;
    expect(buttonTip().props('disabled')).toBeFalsy();
    await wrapper.get('.sub-agent-button').trigger('click');
    expect(wrapper.find('.sub-agent-panel').exists()).toBe(true);
    expect(buttonTip().props('disabled')).toBe(true);
  });

  it('opens below the button on the landing page', async () => {
    const wrapper = mount(SubAgentConfig, { props: { subAgentList: entries }, global: { plugins: [kit], stubs: { teleport: true } } });
    await wrapper.get('.sub-agent-button').trigger('click');
    expect(wrapper.get('.vexlo-poptip-popper').classes()).toContain('vexlo-placement-bottom-start');
  });
});

describe('permission dialog', () => {
  it('names what is missing, tells the steps, and answers with either button', async () => {
    const wrapper = mount(ComputerPermissionDialog, {
      props: { modelValue: true, missing: ['辅助功能', '屏幕录制'] },
      global: { plugins: [kit] },
      attachTo: document.body,
    });
    const dialog = document.querySelector<HTMLElement>('.computer-permission-dialog')!;
    expect(dialog.querySelector('.vexlo-modal-header')?.textContent?.trim()).toBe('需要系统权限');
    expect(dialog.querySelector<HTMLElement>('.vexlo-modal')!.style.width).toBe('480px');
    expect(dialog.querySelector('.vexlo-modal-close')).toBeNull();
    expect(dialog.querySelector('.permission-intro')?.textContent?.trim()).toContain(
      'Computer Operation 需要以下系统权限才能正常工作。请按照下方步骤在系统设置中授予权限。',
    );
    expect([...dialog.querySelectorAll('.permission-row')].map((r) => [r.getAttribute('data-symbol'), r.querySelector('.permission-name')?.textContent, r.querySelector('.permission-text')?.textContent])).toEqual([
      ['pointer', '辅助功能', '允许控制鼠标和键盘'],
      ['camera', '屏幕录制', '允许截取屏幕内容'],
    ]);
    expect(dialog.querySelector('.permission-steps-title')?.textContent).toBe('授权步骤：');
    expect([...dialog.querySelectorAll('.permission-steps li')].map((li) => li.textContent)).toEqual([
      '打开"系统设置"',
      '进入"隐私与安全性"',
      '在左侧找到"辅助功能、屏幕录制"',
      '勾选并启用 Tarnwick',
      '点击下方"确定"按钮重试',
    ]);
    // A click on the mask leaves it open.
    dialog.querySelector<HTMLElement>('.vexlo-modal-mask')!.click();
    expect(wrapper.emitted('update:modelValue')).toBeUndefined();
    dialog.querySelector<HTMLElement>('.permission-later')!.click();
    dialog.querySelector<HTMLElement>('.permission-retry')!.click();
    expect(wrapper.emitted('answer')).toEqual([[false], [true]]);
    expect(dialog.querySelector('.permission-retry')?.textContent?.trim()).toBe('我已授权，重试');
    expect(dialog.querySelector('.permission-later')?.textContent?.trim()).toBe('稍后');
  });
});
