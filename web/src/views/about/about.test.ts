import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import type { SystemInfo } from '../../api/types';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { routes } from '../../router/routes';
import Root from '../../Root.vue';
import AboutPage from '../setting/AboutPage.vue';
import About from './About.vue';
import { osText } from './aboutInfo';

const info = (facts: Partial<SystemInfo>): SystemInfo => ({
  platform: 'windows',
  arch: 'x86_64',
  hostname: 'host',
  os_version: '10 (19045)',
  kernel_version: '19045',
  mac_address: 'AA:BB:CC:DD:EE:FF',
  ...facts,
});

describe('operating-system text', () => {
  it.each<[string, SystemInfo | null, string]>([
    ['Windows with its kernel', info({}), 'Windows 10 (19045) (kernel 19045)'],
    ['Windows whose version is unknown', info({ os_version: 'Unknown' }), 'Windows (kernel 19045)'],
    ['neither platform nor version', info({ platform: '', os_version: 'Unknown', kernel_version: 'Unknown' }), 'Unknown'],
    [
      'a Linux pretty name that names its platform',
      info({ platform: 'linux', os_version: 'Debian GNU/Linux 12 (bookworm)', kernel_version: '6.1.0-28-amd64' }),
      'Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-28-amd64)',
    ],
    ['an unknown platform, capitalised', info({ platform: 'freebsd', os_version: '14.1', kernel_version: '' }), 'Freebsd 14.1'],
    ['macOS in upper case', info({ platform: 'MACOS', os_version: '14.5', kernel_version: 'Unknown' }), 'macOS 14.5'],
    ['no system information at all', null, '-'],
  ])('%s', (_name, facts, expected) => {
    expect(osText(facts)).toBe(expected);
  });
});

let backend: TestBackend;
let mock: MockBridge | undefined;
let router: Router;
let writeText: ReturnType<typeof vi.fn>;

enableAutoUnmount(afterEach);

async function setUp(windowLabel: string): Promise<void> {
  ({ backend, mock } = installTestBackend({
    windowLabel,
    config: { deviceId: 'dev-42' },
    systemInfo: info({ platform: 'linux', os_version: 'Debian GNU/Linux 12 (bookworm)', kernel_version: '6.1.0' }),
  }));
  router = createRouter({ history: createMemoryHistory(), routes });
  await router.push('/setting/account');
  await router.push('/about');
}

function mountAbout() {
  return mount(About, { global: { plugins: [kit, router] } });
}

beforeEach(() => {
  setActivePinia(createPinia());
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'success').mockImplementation(() => undefined as never);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  writeText = vi.fn(async () => undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(() => {
  vi.restoreAllMocks();
  mock?.uninstall();
  mock = undefined;
});

describe('about card', () => {
  it('copies exactly four lines, "-" for what failed to load', async () => {
    await setUp('main');
    backend.handle('plugin:app|version', () => {
      throw 'no version';
    });
    const wrapper = mountAbout();
    await flushPromises();
    await wrapper.get('.about-copy').trigger('click');
    await flushPromises();
    expect(writeText).toHaveBeenCalledWith(
      'Version: -\nOS: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)\nArch: x86_64\nDevice ID: dev-42',
    );
    expect($Message.success).toHaveBeenCalledWith('已复制');
    expect(console.warn).toHaveBeenCalledWith('[about] getVersion failed:', 'no version');

    writeText.mockRejectedValueOnce(new Error('denied'));
    await wrapper.get('.about-copy').trigger('click');
    await flushPromises();
    expect($Message.error).toHaveBeenCalledWith('复制失败');
  });

  it('goes back in the router history on "取消" in the main window, touching no window', async () => {
    await setUp('main');
    const wrapper = mountAbout();
    await flushPromises();
    await wrapper.get('.about-cancel').trigger('click');
    await vi.waitUntil(() => router.currentRoute.value.name === 'settingAccount');
    expect(backend.commandNames().filter((name) => name.startsWith('plugin:window|'))).toEqual([]);
  });

  it('in its own window shows and focuses it after rendering, and hides it on "取消" (closing when hiding fails)', async () => {
    await setUp('about');
    backend.handle('plugin:window|show', () => null);
    backend.handle('plugin:window|set_focus', () => null);
    const wrapper = mountAbout();
    await flushPromises();
    expect(wrapper.get('[data-about="deviceId"]').text()).toBe('dev-42');
    const windowCalls = (): string[] => backend.commandNames().filter((name) => name.startsWith('plugin:window|'));
    expect(windowCalls()).toEqual(['plugin:window|show', 'plugin:window|set_focus']);

    backend.handle('plugin:window|hide', () => null);
    await wrapper.get('.about-cancel').trigger('click');
    await flushPromises();
    expect(windowCalls().slice(2)).toEqual(['plugin:window|hide']);

    backend.handle('plugin:window|hide', () => {
      throw 'hide refused';
    });
    backend.handle('plugin:window|close', () => null);
    await wrapper.get('.about-cancel').trigger('click');
    await flushPromises();
    expect(windowCalls().slice(3)).toEqual(['plugin:window|hide', 'plugin:window|close']);
    expect(console.warn).toHaveBeenCalledWith('[about] hide failed, fallback to close:', 'hide refused');
    expect(router.currentRoute.value.name).toBe('about');
  });
});

describe('about entry', () => {
  it('calls nothing in its window but what the card needs', async () => {
    await setUp('about');
    for (const cmd of ['plugin:window|show', 'plugin:window|set_focus'] as const) backend.handle(cmd, () => null);
    const marked = window as unknown as { __CORVANE_ENTRY__?: string };
    marked.__CORVANE_ENTRY__ = 'about';
    try {
      const wrapper = mount(Root, { global: { plugins: [kit, router] } });
      await vi.waitUntil(() => wrapper.find('[data-about="deviceId"]').exists() && backend.calls.length >= 5);
      await flushPromises();
      expect(new Set(backend.commandNames())).toEqual(
        new Set(['plugin:window|show', 'plugin:window|set_focus', 'plugin:app|version', 'get_system_info', 'get_config']),
      );
    } finally {
      delete marked.__CORVANE_ENTRY__;
    }
  });
});

describe('settings about page', () => {
  it('opens each row\'s link through the opener', async () => {
    await setUp('main');
    const opened: unknown[] = [];
    backend.handle('plugin:opener|open_url', (body) => void opened.push(body));
    const wrapper = mount(AboutPage, { global: { plugins: [kit, router] } });
    const rows = wrapper.findAll('.about-link');
    expect(rows.map((row) => row.get('span').text())).toEqual(['产品介绍', '帮助文档', '服务条款']);
    expect(wrapper.findAll('[role="separator"]')).toHaveLength(2);
    expect(rows[0]?.get('.vexlo-icon-skip').attributes('style')).toContain('color: #1a6aff');
    await rows[2]?.trigger('click');
    await flushPromises();
    expect(opened).toEqual([{ url: (wrapper.vm as unknown as { links: { url: string }[] }).links[2]?.url }]);
  });

  it('shows the version, the system, the architecture and the device identifier beneath the links', async () => {
    await setUp('main');
    const wrapper = mount(AboutPage, { global: { plugins: [kit, router] } });
    await vi.waitUntil(() => wrapper.get('[data-about="deviceId"]').text() !== '-');
    await flushPromises();
    expect(wrapper.findAll('.about-fact').map((row) => [row.get('dt').text(), row.get('dd').text()])).toEqual([
      ['版本', '1.5.0'],
      ['系统', 'Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)'],
      ['架构', 'x86_64'],
      ['设备标识', 'dev-42'],
    ]);
  });
});
