import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { readFileSync } from 'node:fs';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import App from '../../App.vue';
import { httpClient } from '../../api/httpClient';
import { installTestBackend, type TestBackend, type TestBackendOptions } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit from '../../kit';
import { routes } from '../../router/routes';
import { useConfigStore } from '../../stores/config';
import { usePopupQueueStore } from '../../stores/popupQueue';
import Bootstrap from '../boot/Bootstrap.vue';
import DiagnosticsExportDialog from './DiagnosticsExportDialog.vue';
import { guideShownRoot } from '../../../test-support/guideShown';

interface Received {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

let server: Server;
let origin = '';
const received: Received[] = [];
let linkAnswer = '';
let putStatus = 200;

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      received.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers, body: Buffer.concat(chunks) });
      if (req.url === '/desktop/manager/public/log-upload/link') {
        res.writeHead(200, { 'content-type': 'text/plain' }).end(linkAnswer);
      } else if (req.url?.startsWith('/upload/')) {
        res.writeHead(putStatus).end();
      } else res.writeHead(404).end();
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

enableAutoUnmount(afterEach);

let backend: TestBackend;
let mock: MockBridge;
// The tour has been seen: the queue holds only what these tests put there.
const guide = guideShownRoot();
afterAll(() => guide.remove());

function setup(options: TestBackendOptions = {}): void {
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-42' }, ...options }));
}

beforeEach(async () => {
  document.body.innerHTML = '';
  received.length = 0;
  linkAnswer = `${origin}/upload/archive.tar?signature=secret-signature`;
  putStatus = 200;
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

/** Points the cloud link request at the loopback server. */
function useLoopbackCloud(): void {
  vi.spyOn(httpClient, 'post').mockImplementation((path, body, params, _base, type) =>
    httpClient.request(path, { method: 'POST', body, params, baseURL: `${origin}/desktop/manager`, responseType: type }),
  );
}

async function openDialog() {
  await useConfigStore().loadConfig();
  const w = mount(DiagnosticsExportDialog, {
    props: { show: true, autoPrompt: true, 'onUpdate:show': (v: boolean) => w.setProps({ show: v }) },
    global: { plugins: [kit] },
    attachTo: document.body,
  });
  await nextTick();
  return w;
}

const click = async (selector: string) => {
  (document.querySelector(selector) as HTMLElement).click();
  // Until the action's busy state has ended.
  await vi.waitUntil(async () => {
    await flushPromises();
    return !document.querySelector('.vexlo-btn-loading');
  });
};
// Each toast's text after a mark of its kind: "✓" success, "✕" error (the kit draws an icon).
const marks: Record<string, string> = { success: '✓', error: '✕', warning: '!', info: 'i' };
const toasts = () =>
  [...document.querySelectorAll('.vexlo-message-notice')].map((n) => {
    const kind = /vexlo-message-(success|error|warning|info)\b/.exec(n.className)?.[1] ?? '';
    const drawn = n.querySelector(`.vexlo-message-icon.vexlo-icon-${kind} svg`) ? (marks[kind] ?? '?') : '';
    return drawn + n.textContent;
  });

describe('diagnostics export dialog', () => {
  it('exports: toasts, reveals the archive, clears the startup failure and shows the path', async () => {
    setup();
    const w = await openDialog();
    expect(w.emitted('refresh')).toHaveLength(1);
    await click('.diagnostics-export');
    const path = backend.state.exports[0]!;
    expect(toasts()).toContain('✓诊断包已导出');
    expect(backend.calls.find((c) => c.cmd === 'show_in_folder')?.body).toEqual({ path });
    expect(backend.commandNames()).toContain('diagnostics_clear_startup_failure');
    expect(document.querySelector('.diagnostics-exported code')?.textContent).toBe(path);
  });

  it('shows the generic text for an IPC text rejection', async () => {
    setup({ handlers: { export_diagnostics_tar: () => Promise.reject('create dir failed: denied') } });
    await openDialog();
    await click('.diagnostics-export');
    expect(toasts()).toEqual(['✕导出失败，请稍后重试']);
  });

  it('uploads: exports once, sends the contact text, PUTs the exact bytes, reuses the archive', async () => {
    setup();
    useLoopbackCloud();
    const w = await openDialog();
    const logged: string[] = [];
    vi.mocked(console.log).mockImplementation((...a: unknown[]) => void logged.push(a.map(String).join(' ')));
    const input = document.querySelector('.diagnostics-contact input') as HTMLInputElement;
    input.value = 'me@example.com';
    input.dispatchEvent(new Event('input'));
    expect(input.maxLength).toBe(80);
    await click('.diagnostics-upload');
    expect(backend.state.exports).toHaveLength(1);
    const [link, put] = received;
    expect(link?.method).toBe('POST');
    expect(JSON.parse(link!.body.toString())).toEqual({
      deviceId: 'dev-42',
      fileName: backend.state.exports[0]!.split('/').pop(),
      sessionId: '',
      logType: 'client',
      question: '',
      contactInfo: 'me@example.com',
    });
    expect(put?.method).toBe('PUT');
    expect(put?.headers['content-type']).toBe('application/octet-stream');
    expect(put?.body.equals(readFileSync(backend.state.exports[0]!))).toBe(true);
    expect(toasts()).toContain('✓日志上传成功');
    expect(w.emitted('update:show')?.at(-1)).toEqual([false]);
    // The link's signature never reaches the log.
    expect(logged.join('\n')).toContain(`uploadUrl ${origin}/upload/archive.tar`);
    expect(logged.join('\n')).not.toContain('secret-signature');

    // A new opening: a failed upload, then a second one, both with the one archive of this opening.
    await w.setProps({ show: true });
    await flushPromises();
    putStatus = 503;
    await click('.diagnostics-upload');
    expect(toasts()).toContain('✕上传失败（HTTP 503）');
    putStatus = 200;
    await click('.diagnostics-upload');
    expect(backend.state.exports).toHaveLength(2);
    const puts = received.filter((r) => r.method === 'PUT');
    expect(puts).toHaveLength(3);
    expect(puts[1]?.body.equals(puts[2]!.body)).toBe(true);
  });

  it.each([
    ['an empty link', () => (linkAnswer = ''), '✕获取上传链接失败'],
    ['a 500 on the PUT', () => (putStatus = 500), '✕上传失败（HTTP 500）'],
  ])('reports %s', async (_name, arrange, toast) => {
    setup();
    useLoopbackCloud();
    arrange();
    await openDialog();
    await click('.diagnostics-upload');
    expect(toasts()).toContain(toast);
  });

  it('"取消" clears the abnormal-exit flag and closes; reopening forgets the path', async () => {
    setup({ lastRunAbnormal: true });
    const w = await openDialog();
    await click('.diagnostics-export');
    expect(document.querySelector('.diagnostics-exported')).not.toBeNull();
    await click('.diagnostics-cancel');
    expect(backend.state.lastRunAbnormal).toBe(false);
    expect(w.emitted('update:show')?.at(-1)).toEqual([false]);
    await w.setProps({ show: true });
    await nextTick();
    expect(document.querySelector('.diagnostics-exported')).toBeNull();
    expect(w.emitted('refresh')).toHaveLength(2);
  });
});

describe('boot card actions', () => {
  it('uploads with an empty contact and its own fallback text; exports without clearing', async () => {
    setup({ handlers: { 'plugin:fs|read_file': () => Promise.reject('gone') } });
    useLoopbackCloud();
    await useConfigStore().loadConfig();
    mount(Bootstrap, { props: { step: 'error', error: 'x' }, global: { plugins: [kit] }, attachTo: document.body });
    await click('.boot-upload');
    expect(JSON.parse(received[0]!.body.toString()).contactInfo).toBe('');
    expect(toasts()).toContain('✕上报失败，请稍后重试');
    await click('.boot-export');
    expect(backend.commandNames()).not.toContain('diagnostics_clear_startup_failure');
    expect(document.querySelector('.boot-exported code')?.textContent).toBe(backend.state.exports.at(-1));
  });
});

describe('App', () => {
  // The about card's own loads are its test's business (views/about): here only App's count.
  const withBlankAbout: RouteRecordRaw[] = routes.map((route) =>
    route.name === 'about' ? { path: route.path, name: route.name, component: { render: () => null } } : route,
  );

  async function mountApp(path: string) {
    const router = createRouter({ history: createMemoryHistory(), routes: withBlankAbout });
    await router.push(path);
    const w = mount(App, { global: { plugins: [kit, router] }, attachTo: document.body });
    await flushPromises();
    await new Promise((r) => setTimeout(r, 10));
    return w;
  }

  it('queues the diagnostics dialog after an abnormal exit and dequeues it when it closes', async () => {
    setup({ lastRunAbnormal: true, fsRoot: guide.root });
    await mountApp('/talk');
    const queue = usePopupQueueStore();
    expect(queue.currentActiveId).toBe('diagnostics-dialog');
    expect(document.querySelector('.diagnostics-export-dialog')).not.toBeNull();
    expect(mock.listenerCount('app-quit-requested')).toBe(1);
    await click('.diagnostics-cancel');
    expect(queue.isInQueue('diagnostics-dialog')).toBe(false);
  });

  it.each([
    ['/talk', 'window-close', 'nothing'],
    ['/talk', '', 'dialog'],
    ['/talk', 'quit-requested', 'dialog'],
    ['/login', 'window-close', 'quit'],
  ])('on %s a quit request %j gives %s', async (path, payload, outcome) => {
    setup();
    await mountApp(path);
    mock.deliver('app-quit-requested', payload);
    await flushPromises();
    expect(document.querySelector('.confirm-exit-dialog') !== null).toBe(outcome === 'dialog');
    expect(backend.commandNames().includes('force_exit_app')).toBe(outcome === 'quit');
    if (outcome === 'dialog') {
      await click('.confirm-exit-confirm');
      expect(backend.commandNames()).toContain('force_exit_app');
    }
  });

  it('in the about window invokes nothing and registers nothing', async () => {
    setup({ lastRunAbnormal: true });
    await mountApp('/about');
    expect(backend.calls).toEqual([]);
    expect(mock.listenerCount('app-quit-requested')).toBe(0);
    expect(document.querySelector('.diagnostics-export-dialog')).toBeNull();
  });
});
