import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { httpClient } from '../../api/httpClient';
import type { ScriptedAnswer, ScriptedRequest } from '../../ipc/testBackend';
import { installTestBackend, type TestBackend, type TestBackendOptions } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit from '../../kit';
import { useSystemStore } from '../../stores/system';
import UpdateDialog from '../UpdateDialog.vue';

enableAutoUnmount(afterEach);

const LINK = 'https://downloads.example/Tarnwick_1.6.0_x64-setup.exe?X-Signature=sig-secret';
const PATH = '/data/downloads/Tarnwick_1.6.0_x64-setup.exe';

let backend: TestBackend;
let mock: MockBridge;
let linkRequests: ScriptedRequest[];
let linkAnswer: ScriptedAnswer;
let logged: string[];

/** A `download_update` the test finishes itself, sending progress in between. */
function heldDownload() {
  let finish: (outcome: { path?: string; rejection?: string }) => void = () => undefined;
  const handler = () =>
    new Promise((resolve, reject) => {
      finish = ({ path, rejection }) => (rejection === undefined ? resolve(path) : reject(rejection));
    });
  return { handler, finish: (outcome: { path?: string; rejection?: string }) => finish(outcome) };
}

function setup(options: TestBackendOptions = {}): void {
  setActivePinia(createPinia());
  linkRequests = [];
  ({ backend, mock } = installTestBackend({
    http: (request) => {
      linkRequests.push(request);
      return linkAnswer;
    },
    ...options,
  }));
}

beforeEach(() => {
  document.body.innerHTML = '';
  linkAnswer = { status: 200, headers: { 'content-type': 'text/plain' }, body: LINK };
  logged = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
  // The cloud client's headers must stay off the link request.
  httpClient.setDefaultHeader('Authorization', 'Bearer at-secret');
  httpClient.setDefaultHeader('device-id', 'dev-1');
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  httpClient.removeDefaultHeader('Authorization');
  httpClient.removeDefaultHeader('device-id');
  mock.uninstall();
});

function open(props: Record<string, unknown> = {}) {
  const w = mount(UpdateDialog, {
    props: {
      show: true,
      currentVersion: '1.5.0',
      latestVersion: '1.6.0',
      changelog: ' 修复若干问题 \n\n提升稳定性\n',
      'onUpdate:show': (value: boolean) => w.setProps({ show: value }),
      ...props,
    },
    global: { plugins: [kit] },
    attachTo: document.body,
  });
  return w;
}

const text = (selector: string) => document.querySelector(selector)?.textContent?.trim() ?? null;
const buttons = () => [...document.querySelectorAll('.update-footer button')].map((b) => b.textContent?.trim());
async function press(label: string): Promise<void> {
  const button = [...document.querySelectorAll<HTMLButtonElement>('.update-footer button')].find(
    (b) => b.textContent?.trim() === label,
  );
  if (!button) throw new Error(`no button ${label} among ${JSON.stringify(buttons())}`);
  button.click();
  await flushPromises();
}

describe('update dialog', () => {
  it('a forced update downloads with progress, counts down 3..0 and starts the installer', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const download = heldDownload();
    setup({ handlers: { download_update: download.handler, install_update: () => new Promise(() => undefined) } });
    open({ forceUpdate: true });
    await flushPromises();
    expect(text('.update-title')).toBe('发现新版本 v1.6.0');
    expect([...document.querySelectorAll('.update-note')].map((p) => p.textContent)).toEqual(['修复若干问题', '提升稳定性']);
    expect(buttons()).toEqual(['暂不更新', '立即更新']);
    expect(text('.update-notes-toggle-text')).toBe('收起更新日志');
    (document.querySelector('.update-notes-toggle') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelectorAll('.update-note')).toHaveLength(0);
    expect(text('.update-notes-toggle-text')).toBe('展开更新日志');

    await press('立即更新');
    expect(text('.update-title')).toBe('正在下载更新');
    expect(buttons()).toEqual([]);
    const request = linkRequests[0]!;
    expect(request.url).toMatch(/\/desktop\/manager\/public\/link\/pre-sign-url\?os=windowsClient$/);
    const names = request.headers.map(([name]) => name.toLowerCase());
    for (const name of ['authorization', 'service-version', 'device-id']) expect(names).not.toContain(name);
    expect(backend.calls.find((c) => c.cmd === 'download_update')?.body).toEqual({ url: LINK });

    mock.deliver('download-progress', { downloaded: 1536 * 1024, total: 3 * 1024 * 1024, percentage: 50.0 });
    await flushPromises();
    expect(text('.update-amount')).toBe('已下载 1.5 MB/3.0 MB');
    expect(text('.update-percent')).toBe('50%');

    download.finish({ path: PATH });
    await flushPromises();
    expect(mock.listenerCount('download-progress')).toBe(0);
    expect(text('.update-title')).toBe('下载完成，即将重启更新');
    expect(buttons()).toEqual(['立即重启 (3s)']);
    expect(text('.update-description')).toContain('将在 3 秒后自动重启');
    for (const n of [2, 1]) {
      await vi.advanceTimersByTimeAsync(1000);
      expect(buttons()).toEqual([`立即重启 (${n}s)`]);
    }
    expect(backend.commandNames()).not.toContain('install_update');
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.calls.filter((c) => c.cmd === 'install_update').map((c) => c.body)).toEqual([{ installerPath: PATH }]);
    expect(text('.update-title')).toBe('准备安装');
    expect(buttons()).toEqual(['准备安装...']);
    // The link's signature stays out of the log.
    expect(logged.join('\n')).toContain('[UpdateDialog] 下载地址: https://downloads.example/Tarnwick_1.6.0_x64-setup.exe');
    expect(logged.join('\n')).not.toContain('sig-secret');
  });

  it('an optional update waits for the user once downloaded; "稍后重启" hands the path on', async () => {
    setup({ handlers: { download_update: () => PATH } });
    const w = open({ autoStart: true });
    await flushPromises();
    expect(buttons()).toEqual(['稍后重启', '立即重启']);
    expect(text('.update-description')).toContain('点击"立即重启"完成更新');
    await press('稍后重启');
    expect(w.emitted('update:show')?.at(-1)).toEqual([false]);
    expect(w.emitted('restart-later')).toEqual([[PATH]]);
    expect(backend.commandNames()).not.toContain('install_update');
  });

  it('a download the shell rejects shows its own text; "重试" repeats link and download', async () => {
    let attempts = 0;
    setup({
      handlers: {
        download_update: () => (++attempts === 1 ? Promise.reject('下载失败，状态码: 404 Not Found') : PATH),
      },
    });
    open();
    await press('立即更新');
    expect(text('.update-title')).toBe('下载遇到问题');
    expect(text('.update-error-text')).toBe('下载失败，请重试');
    expect(buttons()).toEqual(['暂不更新', '重试']);
    await press('重试');
    expect(linkRequests).toHaveLength(2);
    expect(text('.update-title')).toBe('下载完成，即将重启更新');
  });

  it('a refused link request shows its status', async () => {
    setup();
    linkAnswer = { status: 503, body: 'busy' };
    open();
    await press('立即更新');
    expect(text('.update-error-text')).toBe('获取下载链接失败: HTTP 503');
    expect(backend.commandNames()).not.toContain('download_update');
  });

  it('a staged installer restarts at once without a download; a refused start says so and where the file is', async () => {
    setup({ handlers: { install_update: () => Promise.reject('启动 EXE 安装程序失败: 此系统无法运行 Windows 安装程序') } });
    open({ stagedInstallerPath: PATH });
    await flushPromises();
    expect(text('.update-staged')).toContain('安装包已下载完成，点击下方按钮立即重启完成更新');
    expect(buttons()).toEqual(['暂不更新', '立即重启']);
    await press('立即重启');
    expect(backend.calls.filter((c) => c.cmd === 'install_update').map((c) => c.body)).toEqual([{ installerPath: PATH }]);
    expect(linkRequests).toEqual([]);
    expect(backend.commandNames()).not.toContain('download_update');
    expect(text('.update-error-text')).toBe('安装失败');
    expect(text('.update-title')).toBe('安装程序无法启动');
    expect(text('.update-description')).toBe(
      `安装包已下载至 ${PATH}，但安装程序无法在此系统上运行。您可以前往官网下载适用于此系统的版本手动安装。`,
    );
    // The download went through: nothing offers to fetch it again.
    expect(buttons()).toEqual(['暂不更新']);
  });

  it.each([
    ['an optional update, downloaded now', false, null],
    ['a forced update, downloaded now', true, null],
    ['an installer downloaded before', false, PATH],
  ])('where installers cannot run, %s: says once where the file is, offers no restart and starts nothing', async (_name, forceUpdate, staged) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    setup({ handlers: { download_update: () => PATH } });
    useSystemStore().setSystemInfo({ platform: 'linux', arch: 'x86_64', hostname: 'h', os_version: 'Debian 12', kernel_version: '6.1', mac_address: '02:00:00:00:00:01' });
    open({ forceUpdate, stagedInstallerPath: staged, autoStart: staged === null });
    await flushPromises();
    expect(text('.update-title')).toBe('安装包已下载');
    expect(text('.update-description')).toBe(`安装包已下载至 ${PATH}，但安装程序无法在此系统上运行。您可以前往官网下载适用于此系统的版本手动安装。`);
    expect(buttons()).toEqual(['暂不更新']);
    expect(document.querySelector('.update-dialog')?.textContent).not.toContain('重启');
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.commandNames().filter((c) => c.startsWith('install_update'))).toEqual([]);
    expect(backend.commandNames().filter((c) => c === 'download_update')).toHaveLength(staged === null ? 1 : 0);
  });

  it.each([
    [true, ['force_exit_app']],
    [false, []],
  ])('"暂不更新" (forced %s) closes, and exits the app only when forced', async (forceUpdate, exits) => {
    setup();
    const w = open({ forceUpdate });
    await press('暂不更新');
    expect(w.emitted('update:show')?.at(-1)).toEqual([false]);
    expect(backend.commandNames().filter((c) => c === 'force_exit_app')).toEqual(exits);
  });

  it('under a macOS user agent starts the installer with the macOS command', async () => {
    vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)');
    setup({ handlers: { install_update_macos: () => Promise.reject('install_update_macos 仅支持 macOS') } });
    open({ stagedInstallerPath: PATH });
    await press('立即重启');
    expect(backend.calls.filter((c) => c.cmd.startsWith('install_update')).map((c) => c.cmd)).toEqual(['install_update_macos']);
    expect(text('.update-error-text')).toBe('安装失败');
  });
});
