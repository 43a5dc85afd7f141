// The real shell, started alone from a temporary folder, shows the embedded page
// and answers it; frames and foreign navigations reach nothing.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ANSWER_LATER_CALLS, FRAME_AFTER_LATER_CALL, findTopLevelWindow, startShell, startTestServer, until, windowFacts, type Shell, type TestServer } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const builtPage = readFileSync(resolve(import.meta.dirname, '..', 'dist', 'index.html'), 'utf8');

/** The page a URL addresses, without its fragment (the routes live there). */
function pageOf(url: string): string {
  return url.split('#')[0] ?? url;
}

// What the mounted front end renders: the boot card (the static shell has no
// step attribute) or, after a boot, the application frame.
const FRONT_END_ROOT = 'document.querySelector("[data-boot-step], #app-frame")';

let shell: Shell;
let server: TestServer;
let navigationDropped = false;

beforeAll(async () => {
  server = await startTestServer({
    // Framed by the app page: posts a well-formed message straight to the native handler.
    '/frame.html': (_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><script>
        ${FRAME_AFTER_LATER_CALL}
        (async () => {
          const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
          // Well-formed messages in the plain form and in the form the bindings use,
          // with a guessed secret: neither may reach a handler.
          const messages = [
            { cmd: 'plugin:event|emit', body: { event: 'x', payload: 1 } },
            { cmd: 'get_app_data_dir', body: {} },
            { s: 'guess', c: 'plugin:event|emit', k: 'json', b: { event: 'x', payload: 2 } },
            { s: '', c: 'get_app_data_dir', k: 'json', b: {} },
          ];
          const answers = [];
          for (const message of messages) {
            if (!handler) { answers.push({ kind: 'no handler' }); continue; }
            const answer = Promise.resolve(handler.postMessage(message))
              .then((value) => ({ kind: 'answered', value }), (e) => ({ kind: 'refused', error: String(e) }));
            // No answer by the time a later call of the top page was answered: none is coming.
            const silence = afterLaterCall().then(() => ({ kind: 'silent' }));
            answers.push(await Promise.race([answer, silence]));
          }
          parent.postMessage({ frameDone: true, answers, bindings: typeof window.__TARNWICK_IPC__ }, '*');
        })();
      </script>`);
    },
    '/origin': (_req, res) => {
      res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' }).end('seen');
    },
    // A page that stays open: a view that took it would show it, one that refused it drops the load.
    '/nav': (req, res) => {
      req.socket.on('close', () => (navigationDropped = true));
      res.writeHead(200, { 'content-type': 'text/html' }).write(`<!doctype html><title>elsewhere</title>${' '.repeat(4096)}`);
    },
  });
  shell = await startShell();
  await shell.waitFor(FRONT_END_ROOT, 'the front end to mount');
});

afterAll(async () => {
  await shell?.stop();
  await server?.close();
});

printShellOutputOnFailure(() => shell);

describe('real shell', () => {
  it('shows the embedded page in the main window and runs its modules', async () => {
    expect(pageOf(await shell.driver.url())).toBe('tarnwick://app/index.html');
    expect(await shell.driver.title()).toBe('Tarnwick');
    const page = await shell.driver.executeSync<{ mounted: boolean; staticShell: boolean; label: string }>(`
      return {
        mounted: document.querySelector('[data-boot-step], #app-frame') !== null,
        staticShell: document.querySelector('.boot-track') !== null,
        label: window.__TARNWICK_IPC__.windowLabel,
      };`);
    expect(page).toEqual({ mounted: true, staticShell: false, label: 'main' });
    // The boot sequence talks to the shell through the bindings: it only ends
    // (on the application frame or on a card) once its calls were answered.
    const ended = await shell.waitFor(
      `(() => { const card = document.querySelector('[data-boot-step]');
         if (document.getElementById('app-frame')) return 'ready';
         const step = card && card.getAttribute('data-boot-step');
         return step === 'error' || step === 'version-error' ? step : null; })()`,
      'the boot sequence to end',
      300,
    );
    expect(['ready', 'error']).toContain(ended);
  });

  it('serves its own assets exactly as stored, and 404 for a missing one', async () => {
    const answers = await shell.driver.value<Array<{ status: number; type: string | null; body: string }>>(`
      const paths = ['/index.html', '/assets/missing.js', '/index.html?v=1#frag'];
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const out = [];
      for (const path of [...paths, script]) {
        const r = await fetch(path);
        out.push({ status: r.status, type: r.headers.get('content-type'), body: await r.text() });
      }
      return out;`);
    const [page, missing, withQuery, module] = answers;
    expect(page).toMatchObject({ status: 200, body: builtPage });
    expect(page?.type ?? '(no content-type header)').toMatch(/^text\/html/);
    expect(page?.body).toContain('正在启动应用');
    expect(missing).toMatchObject({ status: 404, body: '' });
    expect(withQuery).toMatchObject({ status: 200, body: builtPage });
    expect(module?.status).toBe(200);
    expect(module?.type ?? '(no content-type header)').toMatch(/^text\/javascript/);
  });

  it('answers shell and facility calls, and refuses what it must', async () => {
    const results = await shell.driver.value<Record<string, unknown>>(`
      const ipc = window.__TARNWICK_IPC__;
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      return {
        dataDir: await settle(ipc.invoke('get_app_data_dir', {})),
        version: await settle(ipc.invoke('plugin:app|version', {})),
        name: await settle(ipc.invoke('plugin:app|name', {})),
        identifier: await settle(ipc.invoke('plugin:app|identifier', {})),
        unknown: await settle(ipc.invoke('nope', {})),
        refused: await settle(ipc.invoke('plugin:window|close', {})),
      };`);
    expect(results).toEqual({
      dataDir: { ok: true, value: join(shell.home.configHome, 'com.velbra.tarnwick-desktop') },
      version: { ok: true, value: '1.5.0' },
      name: { ok: true, value: 'Tarnwick' },
      identifier: { ok: true, value: 'com.velbra.tarnwick-desktop' },
      unknown: { ok: false, error: 'Command nope not found' },
      refused: { ok: false, error: 'plugin:window|close not allowed on window main' },
    });
  });

  it('brings a page emit back to its own listener, and stops after unlisten', async () => {
    const seen = await shell.driver.value<unknown[]>(`
      const ipc = window.__TARNWICK_IPC__;
      const seen = [];
      let arrived;
      const first = new Promise((r) => (arrived = r));
      const unlisten = await ipc.listen('smoke-ping', (e) => { seen.push(e); arrived(); });
      await ipc.emit('smoke-ping', { n: 1, text: '你好' });
      await first;
      await unlisten();
      await ipc.emit('smoke-ping', { n: 2 });
      // A second listener proves the later emit was delivered at all.
      let later;
      const second = new Promise((r) => (later = r));
      await ipc.listen('smoke-pong', () => later());
      await ipc.emit('smoke-pong', null);
      await second;
      return seen;`);
    expect(seen).toEqual([{ event: 'smoke-ping', payload: { n: 1, text: '你好' } }]);
  });

  it('lets a framed foreign page reach nothing', async () => {
    const result = await shell.driver.value<{
      frame: { answers: Array<{ kind: string; value?: unknown }>; bindings: string };
      seen: unknown[];
    }>(
      `
      const ipc = window.__TARNWICK_IPC__;
      const seen = [];
      await ipc.listen('x', (e) => seen.push(e));
      ${ANSWER_LATER_CALLS}
      const frame = await new Promise((resolve) => {
        window.addEventListener('message', (m) => { if (m.data && m.data.frameDone) resolve(m.data); });
        const iframe = document.createElement('iframe');
        iframe.src = args[0] + '/frame.html';
        document.body.appendChild(iframe);
      });
      // Our own emit after the frame's attempt: had the frame's event been taken,
      // it would have arrived first.
      let control;
      const arrived = new Promise((r) => (control = r));
      await ipc.listen('x-control', () => control());
      await ipc.emit('x-control', null);
      await arrived;
      return { frame, seen };`,
      [server.origin],
    );
    expect(server.requests.some((r) => r.path === '/frame.html')).toBe(true);
    expect(result.frame.bindings).toBe('undefined');
    expect(result.frame.answers).toHaveLength(4);
    // Whatever the frame got back, no handler's answer is among it.
    for (const answer of result.frame.answers) expect(answer.value ?? null).toBeNull();
    expect(result.seen).toEqual([]);
  });

  it('opens a 1200 × 800 window titled Tarnwick with a 1080 × 720 minimum', () => {
    const id = findTopLevelWindow(shell.pid, 'Tarnwick');
    expect(id, 'a top-level window of the shell titled Tarnwick').toBeDefined();
    expect(windowFacts(id as string)).toEqual({
      width: 1200,
      height: 800,
      minWidth: 1080,
      minHeight: 720,
      title: 'Tarnwick',
    });
  });

  it('sends the app origin on its own cross-origin fetch', async () => {
    const before = server.requests.length;
    const body = await shell.driver.value<string>(`return (await fetch(args[0] + '/origin')).text();`, [
      server.origin,
    ]);
    expect(body).toBe('seen');
    const request = server.requests.slice(before).find((r) => r.path === '/origin');
    console.log(`Origin header of the page's fetch: ${String(request?.headers.origin)}`);
    expect(request?.headers.origin).toBe('tarnwick://app');
  });
  // Last, since a failure here may leave the window on another page.
  it.each([
    ['a file:// URL', () => 'file:///etc/hostname'],
    ['an http URL on 127.0.0.1', () => `${server.origin}/nav`],
  ])('keeps the page when the main frame is sent to %s', async (_name, target) => {
    const marker = `kept-${Math.random().toString(36).slice(2)}`;
    const url = target();
    // The shell refuses a file: navigation as the page asks for it and takes the page's calls in
    // order, so a call made after the navigation began is answered once it was refused.
    await shell.driver.executeSync(
      `const marker = arguments[0];
       window.__smokeMarker = marker;
       setTimeout(() => {
         location.href = arguments[1];
         setTimeout(() => window.__TARNWICK_IPC__.invoke('plugin:app|version', {}).then(() => (window.__afterNavigation = marker)), 0);
       }, 0);
       return null;`,
      [marker, url],
    );
    await shell.waitFor(`window.__afterNavigation === ${JSON.stringify(marker)}`, 'a call made after the navigation to be answered');
    // An http page is refused only once its answer comes: the server sees its connection closed
    // when the load is dropped (or the page changes, should the view take it).
    if (url.startsWith('http')) {
      await until(async () => navigationDropped || pageOf(await shell.driver.url()) !== 'tarnwick://app/index.html', 'the load of the http page to be dropped');
    }
    expect(pageOf(await shell.driver.url())).toBe('tarnwick://app/index.html');
    expect(await shell.driver.executeSync('return window.__smokeMarker;')).toBe(marker);
    expect(await shell.driver.executeSync(`return ${FRONT_END_ROOT} !== null;`)).toBe(true);
  });
});
