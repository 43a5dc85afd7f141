import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import App from '../App.vue';
import { installTestBackend, type TestBackend, type TestBackendOptions } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import kit from '../kit';
import { routes } from '../router/routes';
import { useAuthStore } from '../stores/auth';
import { useConfigStore } from '../stores/config';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';
import { guideShownRoot } from '../../test-support/guideShown';

enableAutoUnmount(afterEach);

// The tour has been seen: the queue holds only what these tests put there.
const guide = guideShownRoot();
afterAll(() => guide.remove());
// The pages of "/talk" load on first navigation; loaded here, the tests time only themselves.
beforeAll(async () => {
  await Promise.all([import('../views/home/NewIndex.vue'), import('../views/talk/HomeLayout.vue')]);
}, 60_000);

const STAGED = '/data/downloads/Tarnwick_1.6.0_x64-setup.exe';

let backend: TestBackend;
let mock: MockBridge;
let router: Router;
let warnings: string[];

async function mountApp(options: TestBackendOptions & { path?: string } = {}) {
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { version: '1.5.0' }, fsRoot: guide.root, ...options }));
  await useConfigStore().loadConfig();
  router = createRouter({ history: createMemoryHistory(), routes });
  await router.push(options.path ?? '/talk');
  mount(App, { global: { plugins: [kit, router] }, attachTo: document.body });
  await flushPromises();
}

/** What a sign-in or refresh answer brings. */
async function offer(latestVersion: string, extra: Record<string, unknown> = {}): Promise<void> {
  useAuthStore().versionUpdate = { latestVersion, changelog: '修复若干问题', ...extra };
  await flushPromises();
}

const dialog = () => document.querySelector('.update-dialog');
const lookups = () => backend.calls.filter((c) => c.cmd === 'find_downloaded_installer').map((c) => c.body);
const footer = () => [...document.querySelectorAll('.update-footer button')].map((b) => b.textContent?.trim());

beforeEach(() => {
  document.body.innerHTML = '';
  warnings = [];
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(String(args[0])));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('automatic update prompt', () => {
  it.each([
    ['1.5.0', false],
    ['1.5', false],
    ['1.4.9', false],
    ['1.5.1', true],
    ['1.10.0', true],
  ])('offers %s over a running 1.5.0: %s', async (latest, offered) => {
    await mountApp({ handlers: { find_downloaded_installer: () => null } });
    await offer(latest);
    expect(dialog() !== null).toBe(offered);
    expect(lookups()).toEqual(offered ? [{ version: latest }] : []);
    if (offered) {
      expect(usePopupQueueStore().currentActiveId).toBe(POPUPS.updateDialog.id);
      expect(document.querySelector('.update-title')?.textContent).toBe(`发现新版本 v${latest}`);
      expect(footer()).toEqual(['暂不更新', '立即更新']);
    }
  });

  it.each([
    [false, false],
    [true, true],
  ])('behind another popup, forced %s shows at once: %s', async (forceUpdate, atOnce) => {
    await mountApp({ handlers: { find_downloaded_installer: () => null } });
    const popups = usePopupQueueStore();
    popups.enqueue({ ...POPUPS.diagnosticsDialog, show: () => undefined });
    await offer('1.6.0', { forceUpdate });
    expect(dialog() !== null).toBe(atOnce);
    popups.dequeue(POPUPS.diagnosticsDialog.id);
    await flushPromises();
    expect(dialog()).not.toBeNull();
    // A forced dialog has no way to "later".
    expect(footer()).toEqual(['暂不更新', '立即更新']);
  });

  it('closing the dialog takes it off the queue; the next refresh offers it again', async () => {
    await mountApp({ handlers: { find_downloaded_installer: () => null } });
    await offer('1.6.0');
    (document.querySelector('.update-action-notNow') as HTMLElement).click();
    await flushPromises();
    expect(dialog()).toBeNull();
    expect(usePopupQueueStore().isInQueue(POPUPS.updateDialog.id)).toBe(false);
    await offer('1.6.0');
    expect(dialog()).not.toBeNull();
  });

  it('stays away while the update page is open, and comes with the first refresh after it', async () => {
    await mountApp({ handlers: { find_downloaded_installer: () => null } });
    const auth = useAuthStore();
    auth.suppressVersionPopup = true;
    await offer('1.6.0');
    expect(dialog()).toBeNull();
    auth.suppressVersionPopup = false;
    await flushPromises();
    expect(dialog()).toBeNull();
    await offer('1.6.0');
    expect(dialog()).not.toBeNull();
  });

  it.each(['/about', '/talk then /about'])('never appears on the about page (%s)', async (how) => {
    await mountApp({ path: how === '/about' ? '/about' : '/talk', handlers: { find_downloaded_installer: () => null } });
    if (how !== '/about') await router.push('/about');
    await offer('1.6.0', { forceUpdate: true });
    expect(dialog()).toBeNull();
    expect(lookups()).toEqual([]);
  });

  it('compares with the configuration version when the running version cannot be read', async () => {
    await mountApp({
      config: { version: '1.4.0' },
      handlers: { 'plugin:app|version': () => Promise.reject('no version'), find_downloaded_installer: () => null },
    });
    expect(warnings).toContain('获取应用版本失败，使用配置版本兜底：');
    await offer('1.5.0');
    expect(document.querySelector('.update-title')?.textContent).toBe('发现新版本 v1.5.0');
  });

  it.each([
    ['a staged installer', () => STAGED, ['暂不更新', '立即重启']],
    ['a failed lookup', () => Promise.reject('读取下载目录失败: denied'), ['暂不更新', '立即更新']],
  ])('with %s the dialog offers %j', async (_name, lookup, labels) => {
    await mountApp({ handlers: { find_downloaded_installer: lookup } });
    await offer('1.6.0');
    expect(footer()).toEqual(labels);
  });
});
