// The page bindings in the real shell: the launch secret out of the page's reach, frames of other
// origins refused even with the true secret and a true body address, records in their declared
// key order, answer bodies as native streams, and a main frame that stays on our page.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MESSAGE_BYTES_LIMIT } from '../src/ipc/bridge';
import { bindingsScript, startShell, startTestServer, type Shell, type TestServer, makeUntil, sleep } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

// Given to this run only: the test must know the true secret to hand it to a foreign frame.
const secret = 'e2e0123456789abcdef0123456789abcdef01';

let shell: Shell;
let server: TestServer;
let holdClosed = false;

const FRONT_END_ROOT = 'document.querySelector("[data-boot-step], #app-frame")';

const until = makeUntil(200, 50);

beforeAll(async () => {
  server = await startTestServer({
    // Framed by our page from another origin, with the true secret and a true body address in
    // its query: everything it tries must reach nothing.
    '/frame.html': (_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><script>
        (async () => {
          const query = new URLSearchParams(location.search);
          const secret = query.get('secret');
          const body = query.get('body');
          const out = { origin: location.origin };
          const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
          out.handler = typeof handler;
          out.bindings = typeof window.__TARNWICK_IPC__;
          if (handler) {
            const call = JSON.stringify({ s: secret, c: 'get_app_data_dir', k: 'json', b: {} });
            const answer = Promise.resolve(handler.postMessage(call)).then((v) => 'answered ' + v, (e) => 'refused ' + e);
            out.posted = await Promise.race([answer, new Promise((r) => setTimeout(() => r('silent'), 1500))]);
          }
          // The channel of the bindings, on this frame's own document and on ours.
          let replied = false;
          document.addEventListener('tarnwick-ipc-reply', () => (replied = true));
          document.dispatchEvent(new CustomEvent('tarnwick-ipc-call', { detail: { id: 1, c: 'get_app_data_dir', k: 'json', b: {} } }));
          try {
            parent.document.dispatchEvent(new CustomEvent('tarnwick-ipc-call', { detail: { id: 2, c: 'exit_app', k: 'json', b: {} } }));
            out.parent = 'reached';
          } catch (error) {
            out.parent = error.name;
          }
          for (const [name, init] of [['get', {}], ['noCors', { mode: 'no-cors' }], ['post', { method: 'POST', body: 'x' }]]) {
            try {
              const r = await fetch(body, init);
              out[name] = r.type + ' ' + r.status + ' ' + (await r.text()).length;
            } catch (error) {
              out[name] = 'failed';
            }
          }
          await new Promise((r) => setTimeout(r, 300));
          out.replied = replied;
          parent.postMessage({ frameDone: true, out }, '*');
        })();
      </script>`);
    },
    '/held': (_req, res) => {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.write('kept for the page');
      res.end();
    },
    '/sse-hold': (req, res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.write('data: first\n\n');
      req.socket.on('close', () => (holdClosed = true));
    },
  });
  shell = await startShell({
    env: { TARNWICK_AUTOMATION_LAUNCH_SECRET: secret },
    prepare: (home) => {
      const skill = join(home.configHome, 'tarnwick', 'custom_skills', 'probe');
      mkdirSync(skill, { recursive: true });
      writeFileSync(join(skill, 'SKILL.md'), '---\nname: probe\ndescription: 键序探针\n---\n\n# probe\n');
    },
  });
  await shell.waitFor(FRONT_END_ROOT, 'the front end to mount');
  await shell.driver.executeSync(bindingsScript());
}, 120_000);

afterAll(async () => {
  await shell?.stop();
  await server?.close();
});

printShellOutputOnFailure(() => shell);

describe('the launch secret', () => {
  it('is out of reach of a page that hooks prototypes and built-ins, while calls keep working', async () => {
    const result = await shell.driver.value<{ answers: unknown[]; seen: string[]; handler: string }>(
      `
      const ipc = window.__TARNWICK_IPC__;
      const seen = [];
      const saved = { stringify: JSON.stringify, parse: JSON.parse, push: Array.prototype.push };
      // Notes what a hook saw, as text, without going through the hooks themselves.
      const note = (value) => {
        let text;
        try { text = typeof value === 'string' ? value : saved.stringify(value) ?? String(value); }
        catch { text = String(value); }
        saved.push.call(seen, text);
      };
      const arrayNames = ['push', 'map', 'join', 'forEach', 'concat', 'slice', 'filter', 'reduce'];
      const savedArray = Object.fromEntries(arrayNames.map((n) => [n, Array.prototype[n]]));
      const names = ['s', 'c', 'k', 'b', 'y', 'yk', 'id', 'text', 'detail', 'secret', 'message', 'postMessage', 'ipc'];
      for (const name of names) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() { note(['get', name]); return undefined; },
          set(value) { note(['set', name, value]); },
        });
      }
      JSON.stringify = function (...a) { note(['stringify', saved.stringify(a[0])]); return saved.stringify(...a); };
      JSON.parse = function (...a) { note(['parse', a[0]]); return saved.parse(...a); };
      for (const n of arrayNames) {
        Array.prototype[n] = function (...a) { note([n, this, a]); return savedArray[n].apply(this, a); };
      }
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      let answers;
      try {
        answers = [
          await settle(ipc.invoke('plugin:app|version', {})),
          await settle(ipc.invoke('get_system_info', {})).then((a) => ({ ok: a.ok, platform: a.value && a.value.platform })),
          await settle(ipc.invoke('plugin:fs|write_file', { path: args[0], contents: new Uint8Array([1, 2, 3]) })),
          await settle(ipc.invoke('plugin:fs|read_file', { path: args[0] })).then((a) => ({ ok: a.ok, bytes: Array.from(a.value) })),
          await settle(ipc.invoke('nope', {})),
        ];
      } finally {
        for (const n of arrayNames) Array.prototype[n] = savedArray[n];
        JSON.stringify = saved.stringify;
        JSON.parse = saved.parse;
        for (const name of names) delete Object.prototype[name];
      }
      const handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
      return { answers, seen, handler };`,
      [join(shell.home.home, 'hooked.bin')],
    );
    expect(result.answers).toEqual([
      { ok: true, value: '1.5.0' },
      { ok: true, platform: 'linux' },
      { ok: true, value: null },
      { ok: true, bytes: [1, 2, 3] },
      { ok: false, error: 'Command nope not found' },
    ]);
    expect(result.handler).toBe('undefined');
    expect(result.seen.length).toBeGreaterThan(0);
    expect(result.seen.filter((text) => text.includes(secret))).toEqual([]);
  });

  it('lets frames of other origins reach nothing, with the true secret and a true body address', async () => {
    const result = await shell.driver.value<{ frames: Array<Record<string, unknown>>; after: string }>(
      `
      const ipc = window.__TARNWICK_IPC__;
      const created = await ipc.invoke('plugin:http|fetch', { method: 'GET', url: args[0] + '/held', headers: [] });
      await ipc.invoke('plugin:http|fetch_send', { rid: created.rid });
      const frames = [];
      for (const origin of [args[0], args[1]]) {
        frames.push(await new Promise((resolve) => {
          const onMessage = (m) => {
            if (!m.data || !m.data.frameDone) return;
            window.removeEventListener('message', onMessage);
            resolve(m.data.out);
          };
          window.addEventListener('message', onMessage);
          const iframe = document.createElement('iframe');
          iframe.src = origin + '/frame.html?secret=' + encodeURIComponent(args[2]) + '&body=' + encodeURIComponent(created.body);
          document.body.appendChild(iframe);
        }));
      }
      // The frames took nothing: the body is still there for our page, once.
      const after = await (await fetch(created.body)).text();
      return { frames, after };`,
      [server.origin, server.origin.replace('127.0.0.1', 'localhost'), secret],
    );
    expect(result.frames.map((f) => f.origin)).toEqual([server.origin, server.origin.replace('127.0.0.1', 'localhost')]);
    for (const frame of result.frames) {
      expect(frame).toMatchObject({
        handler: 'undefined',
        bindings: 'undefined',
        parent: 'SecurityError',
        get: 'failed',
        noCors: 'failed',
        post: 'failed',
        replied: false,
      });
    }
    expect(result.after).toBe('kept for the page');
  });

  it('serves a body once, to our page only, and 404 for a wrong token or id', async () => {
    const outcome = await shell.driver.value<Record<string, unknown>>(
      `
      const ipc = window.__TARNWICK_IPC__;
      const created = await ipc.invoke('plugin:http|fetch', { method: 'GET', url: args[0] + '/held', headers: [] });
      await ipc.invoke('plugin:http|fetch_send', { rid: created.rid });
      const read = async (url, init) => { const r = await fetch(url, init); return r.status + ' ' + (await r.text()); };
      const parts = created.body.split('/');
      const token = parts.pop();
      const wrongToken = parts.join('/') + '/' + token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
      parts.pop();
      const wrongId = parts.join('/') + '/' + (created.rid + 1000) + '/' + token;
      return {
        wrongToken: await read(wrongToken),
        wrongId: await read(wrongId),
        launchSecretAsToken: await read(parts.join('/') + '/' + created.rid + '/' + args[1]),
        first: await read(created.body),
        second: await read(created.body),
      };`,
      [server.origin, secret],
    );
    expect(outcome).toEqual({
      wrongToken: '404 ',
      wrongId: '404 ',
      launchSecretAsToken: '404 ',
      first: '200 kept for the page',
      second: '404 ',
    });
  });
});

describe('byte bodies', () => {
  // Past the message's limit the bindings put no byte into the message (src/ipc/bridge.test.ts):
  // those arrive through the app scheme's request body or not at all.
  it('arrive byte-exact, short ones in the message and long ones as the raw body of a request', async () => {
    const sizes = [0, 1, 256, MESSAGE_BYTES_LIMIT, MESSAGE_BYTES_LIMIT + 1, 10 * 1024 * 1024];
    const pattern = (size: number) => Buffer.from(Uint8Array.from({ length: size }, (_, i) => (i * 131 + (i >> 8)) & 255));
    const upload = join(shell.home.home, 'upload.bin');
    const paths = await shell.driver.value<string[]>(
      `
      const { invoke, byteList } = window.__ipcUnderTest;
      const pattern = (size) => {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 8)) & 255;
        return bytes;
      };
      const paths = [];
      // As the skills page's wrapper sends them, and as a file the page saves.
      for (const size of args[0]) paths.push(await invoke('write_temp_file', { fileName: 'bytes-' + size + '.bin', content: byteList(pattern(size)) }));
      await invoke('plugin:fs|write_file', { path: args[1], contents: pattern(args[0].at(-1)) });
      return paths;`,
      [sizes, upload],
    );
    const digest = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');
    paths.forEach((path, i) => {
      const size = sizes[i]!;
      expect(path.endsWith(`/tarnwick_uploads/bytes-${size}.bin`)).toBe(true);
      const written = readFileSync(path);
      expect(written.length).toBe(size);
      expect(digest(written)).toBe(digest(pattern(size)));
    });
    expect(digest(readFileSync(upload))).toBe(digest(pattern(10 * 1024 * 1024)));
  });
});

describe('answers', () => {
  it('reach the page with their keys in the declared order', async () => {
    const keys = await shell.driver.value<Record<string, string[]>>(`
      const ipc = window.__TARNWICK_IPC__;
      const page = await ipc.invoke('get_skills_list', {});
      const skill = page.data.find((s) => s.name === 'probe');
      return {
        systemInfo: Object.keys(await ipc.invoke('get_system_info', {})),
        diagnostics: Object.keys(await ipc.invoke('get_diagnostics_status', {})),
        skillsPage: Object.keys(page),
        skill: Object.keys(skill),
      };`);
    expect(keys.systemInfo).toEqual(['platform', 'arch', 'hostname', 'os_version', 'kernel_version', 'mac_address']);
    // Optional keys may be left out; those there keep their places.
    const declared = {
      diagnostics: ['lastRunAbnormal', 'lastRunStartedAt', 'lastStartupFailure'],
      skill: ['id', 'name', 'description', 'is_enabled', 'is_builtin', 'content', 'source', 'updated_time', 'version', 'author', 'import_source'],
    };
    expect(keys.diagnostics).toEqual(declared.diagnostics.filter((k) => keys.diagnostics?.includes(k)));
    expect(keys.diagnostics).toContain('lastRunStartedAt');
    expect(keys.skillsPage).toEqual(['total', 'data']);
    expect(keys.skill).toEqual(declared.skill.filter((k) => keys.skill?.includes(k)));
    expect(keys.skill?.slice(0, 5)).toEqual(declared.skill.slice(0, 5));
  });

  it('stream as the web view’s own body, and a cancelled read closes the server’s connection', async () => {
    holdClosed = false;
    const first = await shell.driver.value<string>(
      `
      const response = await window.__ipcUnderTest.http.fetch(args[0] + '/sse-hold');
      const reader = response.body.getReader();
      const { value } = await reader.read();
      await reader.cancel();
      return new TextDecoder().decode(value);`,
      [server.origin],
    );
    expect(first).toBe('data: first\n\n');
    await until(() => holdClosed, 'the server to see its connection closed');
  });
});

describe('the main frame', () => {
  it.each([
    ['about:blank', "location.href = 'about:blank'"],
    ['about:blank opened in its place', "window.open('about:blank#x', '_self')"],
    ['about:srcdoc', "location.href = 'about:srcdoc'"],
  ])('stays on our page when page script sends it to %s', async (_name, navigate) => {
    const marker = `kept-${Math.random().toString(36).slice(2)}`;
    await shell.driver.executeSync(`window.__bridgeMarker = arguments[0]; setTimeout(() => { ${navigate}; }, 0);`, [marker]);
    // Nothing arrives when a navigation is refused: give it time to have happened.
    await sleep(1000);
    expect((await shell.driver.url()).split('#')[0]).toBe('tarnwick://app/index.html');
    expect(await shell.driver.executeSync('return window.__bridgeMarker;')).toBe(marker);
    expect(await shell.driver.value('return await window.__TARNWICK_IPC__.invoke("plugin:app|version", {});')).toBe('1.5.0');
  });

  it('still lets a frame of the page show inline content', async () => {
    const text = await shell.driver.value<string>(`
      const iframe = document.createElement('iframe');
      iframe.srcdoc = '<p id="inline">行内内容</p>';
      const loaded = new Promise((r) => iframe.addEventListener('load', r, { once: true }));
      document.body.appendChild(iframe);
      await loaded;
      const text = iframe.contentDocument.getElementById('inline').textContent;
      iframe.remove();
      return text;`);
    expect(text).toBe('行内内容');
  });
});
