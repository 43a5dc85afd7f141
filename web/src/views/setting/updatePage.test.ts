import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { signIn, startStandInCloud, type StandInCloud } from '../../../test-support/standInCloud';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { setActiveRouter } from '../../router/navigation';
import { routes } from '../../router/routes';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';
import { useSystemStore } from '../../stores/system';
import UpdatePage from './UpdatePage.vue';

const STAGED = '/data/downloads/Tarnwick_1.6.0_x64-setup.exe';

let cloud: StandInCloud;
let backend: TestBackend;
let mock: MockBridge;
let staged: string | null;

enableAutoUnmount(afterEach);
beforeAll(async () => {
  cloud = await startStandInCloud();
});
afterAll(() => cloud.close());

beforeEach(async () => {
  document.body.innerHTML = '';
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn($Message, 'error').mockImplementation(() => undefined as never);
  cloud.reset();
  cloud.setFixture('versionUpdate', { latestVersion: '1.6.0', forceUpdate: false, changelog: '' });
  cloud.setFixture('changelog', '新增更新页面\n\n  修复若干问题  ');
  staged = null;
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({
    config: { deviceId: 'dev-1' },
    handlers: {
      find_downloaded_installer: () => staged,
      download_update: () => STAGED,
      install_update: () => Promise.reject('启动 EXE 安装程序失败: 此系统无法运行 Windows 安装程序'),
    },
  }));
  const router = createRouter({ history: createMemoryHistory(), routes });
  setActiveRouter(router);
  await useConfigStore().loadConfig();
  await signIn(cloud);
});
afterEach(() => {
  useAuthStore().resetAuth({ clearPersisted: false });
  vi.restoreAllMocks();
  mock.uninstall();
});

async function openPage() {
  const page = mount(UpdatePage, { global: { plugins: [kit] }, attachTo: document.body });
  // Until the check on entering has an outcome.
  await vi.waitUntil(() => page.find('.update-latest, .update-found, .update-failed').exists());
  await flushPromises();
  return page;
}

const refreshes = () => cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).length;

describe('update page', () => {
  it('checks by a refresh, shows the new version with its notes, and keeps the prompt away while open', async () => {
    const auth = useAuthStore();
    cloud.setFixture('versionUpdate', null);
    const before = refreshes();
    const page = await openPage();
    expect(auth.suppressVersionPopup).toBe(true);
    expect(refreshes()).toBe(before + 1);
    expect(page.find('.update-latest').text()).toBe('当前已是最新版本');
    expect(page.find('.update-app-version').text()).toBe('当前版本 1.5.0');

    cloud.setFixture('versionUpdate', { latestVersion: '1.6.0', forceUpdate: false });
    await page.find('.update-check').trigger('click');
    await vi.waitUntil(() => page.find('.update-changelog').exists());
    expect(page.find('.update-found-title').text()).toBe('发现新版本 v1.6.0');
    expect(page.find('.update-app-tag').text()).toBe('可更新');
    expect(page.findAll('.update-changelog-line').map((l) => l.text())).toEqual(['新增更新页面', '修复若干问题']);
    const notes = cloud.requests().find((r) => r.path.endsWith('/version/changelog'));
    expect(notes?.query).toEqual({ currentVersion: '1.5.0' });
    expect(backend.calls.filter((c) => c.cmd === 'find_downloaded_installer').map((c) => c.body)).toEqual([{ version: '1.6.0' }]);

    page.unmount();
    expect(auth.suppressVersionPopup).toBe(false);
  });

  it('shows the failure of a refresh the cloud refuses', async () => {
    cloud.failNext('POST', '/auth/refresh', 500);
    const page = await openPage();
    expect(page.find('.update-failed').text()).toBe('检查更新失败，请稍后重试');
    expect(page.find('.update-latest').exists()).toBe(false);
  });

  it('"立即更新" downloads in the dialog; "稍后重启" leaves the ready banner, whose restart re-enables on failure', async () => {
    const page = await openPage();
    expect(page.find('.update-ready-banner').exists()).toBe(false);
    await page.find('.update-start').trigger('click');
    await vi.waitUntil(() => document.querySelector('.update-action-restartLater'));
    const link = cloud.requests().find((r) => r.path.endsWith('/public/link/pre-sign-url'));
    expect(link?.query).toEqual({ os: 'windowsClient' });
    expect(link?.headers.authorization).toBeUndefined();
    expect(backend.calls.find((c) => c.cmd === 'download_update')?.body).toEqual({
      url: expect.stringMatching(/\/update-files\/Tarnwick_1\.6\.0_x64-setup\.exe\?X-Signature=/),
    });

    (document.querySelector('.update-action-restartLater') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('.update-dialog')).toBeNull();
    expect(page.find('.update-ready-title').text()).toBe('新版本 v1.6.0 已准备好');
    expect(page.find('.update-start').text()).toBe('已下载');
    expect(page.find('.update-start').attributes('disabled')).toBeDefined();

    await page.find('.update-ready-restart').trigger('click');
    await flushPromises();
    expect(backend.calls.filter((c) => c.cmd === 'install_update').map((c) => c.body)).toEqual([{ installerPath: STAGED }]);
    expect(page.find('.update-ready-restart').text()).toBe('立即重启');
    expect(page.find('.update-ready-restart').attributes('disabled')).toBeUndefined();
  });

  it('offers the restart at once for an installer found on disk', async () => {
    staged = STAGED;
    const page = await openPage();
    await vi.waitUntil(() => page.find('.update-ready-banner').exists());
    expect(page.find('.update-start').text()).toBe('已下载');
  });

  it('where installers cannot run, says where the one found on disk lies and offers no restart', async () => {
    useSystemStore().setSystemInfo({ platform: 'linux', arch: 'x86_64', hostname: 'h', os_version: 'Debian 12', kernel_version: '6.1', mac_address: '02:00:00:00:00:01' });
    staged = STAGED;
    const page = await openPage();
    await vi.waitUntil(() => page.find('.update-ready-banner').exists());
    expect(page.find('.update-ready-title').text()).toBe('新版本 v1.6.0 的安装包已下载');
    expect(page.find('.update-ready-text').text()).toBe(`安装包已下载至 ${STAGED}，但安装程序无法在此系统上运行。您可以前往官网下载适用于此系统的版本手动安装。`);
    expect(page.find('.update-ready-restart').exists()).toBe(false);
    expect(page.text()).not.toContain('重启');
  });
});
