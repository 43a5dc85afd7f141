// The page bindings in the real shell: the launch secret out of the page's reach, frames of other
// origins refused even with the true secret and a true body address, bytes that only the bindings
// post (no body a page script makes reaches the shell's reader), records in their declared key
// order, answer bodies as native streams, and a main frame that stays on our page.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MESSAGE_BYTES_LIMIT } from '../src/ipc/bridge';
import { startTestServer as startScriptedServer, type TestServer as ScriptedServer } from '../test-support/testServer';
import { ANSWER_LATER_CALLS, bindingsScript, FRAME_AFTER_LATER_CALL, startShell, startTestServer, type Shell, type TestServer, makeUntil, PATIENCE } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

// Given to this run only: the test must know the true secret to hand it to a foreign frame.
const secret = 'e2e0123456789abcdef0123456789abcdef01';

let shell: Shell;
let server: TestServer;
let origin: ScriptedServer;
let holdClosed = false;

const FRONT_END_ROOT = 'document.querySelector("[data-boot-step], #app-frame")';
// The boot over (without an engine it ends on its error step) and the route it went to shown.
const BOOT_ENDED = `document.querySelector('[data-boot-step="error"], #app-frame') !== null && location.hash.startsWith('#/talk')`;

const until = makeUntil(PATIENCE);

beforeAll(async () => {
  server = await startTestServer({
    // Framed by our page from another origin, with the true secret and a true body address in
    // its query: everything it tries must reach nothing.
    '/frame.html': (_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><script>
        ${FRAME_AFTER_LATER_CALL}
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
            // No answer by the time a later call of the top page was answered: none is coming.
            out.posted = await Promise.race([answer, afterLaterCall().then(() => 'silent')]);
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
          // A reply to the calls on the channel would have come before that of a later call.
          await afterLaterCall();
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
  // Takes any body and tells what it was; the page's own fetch may read its answers.
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-methods': '*', 'access-control-allow-headers': '*' };
  origin = await startScriptedServer({ '*': { status: 200, headers: cors, body: 'taken' } });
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
});

afterAll(async () => {
  await shell?.stop();
  await server?.close();
  await origin?.close();
});

printShellOutputOnFailure(() => shell);

describe('the launch secret', () => {
  it('is out of reach of a page that hooks prototypes and built-ins, while calls keep working', async () => {
    // The page's own start first: the hooks are there for the bindings, and the page's start-up
    // code (the code highlighter's grammars, for one) run through them would only slow it down.
    await shell.waitFor(BOOT_ENDED, 'the boot to end');
    await shell.driver.value(`await Promise.all([...document.querySelectorAll('link[rel="modulepreload"]')].map((link) => import(link.href))); return null;`);
    const result = await shell.driver.value<{ answers: unknown[]; seen: string[]; handler: string }>(
      `
      const ipc = window.__TARNWICK_IPC__;
      const seen = [];
      const saved = { stringify: JSON.stringify, parse: JSON.parse, push: Array.prototype.push };
      // Notes what a hook saw, as text. It calls nothing it hooks (String() of an array would call
      // join, a hook), skips what a hook meets while it notes, and writes a value met before as a
      // mark, so the page's cyclic records are noted too instead of failing.
      let noting = false;
      const note = (value) => {
        if (noting) return;
        noting = true;
        try {
          const met = new WeakSet();
          const once = (_key, item) => {
            if (typeof item === 'bigint') return 'bigint';
            if (item === null || typeof item !== 'object') return item;
            if (met.has(item)) return '[met before]';
            met.add(item);
            return item;
          };
          let text;
          try { text = typeof value === 'string' ? value : saved.stringify(value, once) ?? typeof value; }
          catch { text = 'unreadable ' + typeof value; }
          saved.push.call(seen, text);
        } finally {
          noting = false;
        }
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
      JSON.stringify = function (...a) { note(['stringify', a[0]]); return saved.stringify(...a); };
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
      ${ANSWER_LATER_CALLS}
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

// A page script's own call, dispatched on the channel of the bindings as the page half does, and
// the reply text the native half hands back for it.
const FORGED_CALL = `
  const forged = (detail) => new Promise((resolve) => {
    const onReply = (event) => {
      if (!event.detail || event.detail.id !== detail.id) return;
      document.removeEventListener('tarnwick-ipc-reply', onReply);
      resolve(event.detail);
    };
    document.addEventListener('tarnwick-ipc-reply', onReply);
    document.dispatchEvent(new CustomEvent('tarnwick-ipc-call', { detail }));
  });`;

describe('bodies a page makes', () => {
  it('never set the count of the bytes that follow: the shell takes the bytes the bindings carry', async () => {
    // 2^63 - 1 becomes 2^63 as a page's number; 70,000 against ten bytes is a count that lies.
    const counts = [1e11, 2 ** 63 - 1, 70_000, 0];
    const outcome = await shell.driver.value<{ replies: Array<{ text?: string; failure?: string }>; seen: string[] }>(
      `${FORGED_CALL}
      // Every reply the page can see, its own calls' and the bindings' alike.
      const seen = [];
      const note = (event) => seen.push(JSON.stringify(event.detail));
      document.addEventListener('tarnwick-ipc-reply', note);
      const replies = [];
      for (const [i, r] of args[0].entries()) {
        const bytes = Uint8Array.from({ length: 10 }, (_, j) => j * 17);
        replies.push(await forged({ id: 1e9 + i, c: 'write_temp_file', k: 'json', b: { fileName: 'forged-' + i + '.bin' }, lk: 'content', r, f: bytes }));
      }
      // The bindings' own call with bytes past the message size: its address stays with them.
      await window.__ipcUnderTest.invoke('write_temp_file', { fileName: 'own.bin', content: window.__ipcUnderTest.byteList(new Uint8Array(args[1])) });
      document.removeEventListener('tarnwick-ipc-reply', note);
      return { replies, seen };`,
      [counts, MESSAGE_BYTES_LIMIT + 1],
    );
    const expected = Buffer.from(Array.from({ length: 10 }, (_, j) => j * 17));
    outcome.replies.forEach((reply, i) => {
      const answer = JSON.parse(reply.text ?? 'null') as { ok: boolean; v: string } | null;
      expect(answer?.ok, JSON.stringify(reply)).toBe(true);
      expect(answer?.v.endsWith(`/tarnwick_uploads/forged-${i}.bin`)).toBe(true);
      expect(readFileSync(answer!.v)).toEqual(expected);
    });
    expect(outcome.seen.length).toBeGreaterThan(counts.length);
    expect(outcome.seen.filter((text) => text.includes('__tarnwick_ipc__'))).toEqual([]);
  });

  // Each kind the page's fetch takes as a body: posted to the one body address a page knows (an
  // answer's), and given as the bytes of a call of its own. None reaches the shell's reader.
  it('are refused unread, of every kind, and the shell keeps answering', async () => {
    const outcome = await shell.driver.value<Record<string, unknown>>(
      `${FORGED_CALL}
      const ipc = window.__TARNWICK_IPC__;
      const kinds = {
        string: () => 'x'.repeat(10),
        arrayBuffer: () => new ArrayBuffer(10),
        typedArray: () => new Uint8Array(10),
        blob: () => new Blob([new Uint8Array(10)]),
        typedBlob: () => new Blob([new Uint8Array(10)], { type: 'application/octet-stream' }),
        form: () => { const form = new FormData(); form.append('file', new Blob([new Uint8Array(10)]), 'a.bin'); return form; },
        params: () => new URLSearchParams('a=b'),
        stream: () => new ReadableStream({ start(c) { c.enqueue(new Uint8Array(10)); c.close(); } }),
      };
      const out = {};
      for (const [name, make] of Object.entries(kinds)) {
        const created = await ipc.invoke('plugin:http|fetch', { method: 'GET', url: args[0] + '/held', headers: [] });
        let posted;
        try {
          posted = (await fetch(created.body, { method: 'POST', body: make(), duplex: 'half' })).status;
        } catch (error) {
          posted = error.name;
        }
        out[name] = { posted, answering: await ipc.invoke('plugin:app|version', {}) };
        await ipc.invoke('plugin:http|fetch_cancel', { rid: created.rid });
      }
      // Only what crosses to the bindings' world can be given as bytes (a form or a stream does not).
      for (const name of ['string', 'arrayBuffer', 'blob']) {
        const reply = await forged({ id: 2e9 + Object.keys(out).length, c: 'plugin:fs|write_file', k: 'json', b: { path: args[1] }, yk: 'contents', f: kinds[name]() });
        out['call ' + name] = reply.failure ?? reply.text;
      }
      return out;`,
      [server.origin, join(shell.home.home, 'never.bin')],
    );
    const posted = { answering: '1.5.0', posted: 404 };
    expect(outcome).toEqual({
      string: posted,
      arrayBuffer: posted,
      typedArray: posted,
      blob: posted,
      typedBlob: posted,
      form: posted,
      params: posted,
      stream: { answering: '1.5.0', posted: 'NotSupportedError' },
      'call string': 'the bytes of a call must be a Uint8Array',
      'call arrayBuffer': 'the bytes of a call must be a Uint8Array',
      'call blob': 'the bytes of a call must be a Uint8Array',
    });
  });

  it('reach the origin through the HTTP facility as the bytes the page’s own fetch sends', async () => {
    const big = 200 * 1024;
    const pattern = (size: number) => Buffer.from(Uint8Array.from({ length: size }, (_, i) => (i * 131 + (i >> 8)) & 255));
    const before = origin.requests().length;
    const statuses = await shell.driver.value<Record<string, number>>(
      `
      const { http } = window.__ipcUnderTest;
      const pattern = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 131 + (i >> 8)) & 255);
      const padded = new Uint16Array(args[1] + 8);
      new Uint8Array(padded.buffer, 4, args[1] * 2).set(pattern(args[1] * 2));
      const kinds = {
        string: () => '你好 body',
        arrayBuffer: () => pattern(args[1]).buffer,
        view: () => new Uint16Array(padded.buffer, 4, args[1]),
        blob: () => new Blob([pattern(args[1])], { type: 'application/x-probe' }),
        params: () => new URLSearchParams({ a: 'b', c: '你' }),
        form: () => { const form = new FormData(); form.append('name', 'v'); form.append('file', new Blob(['内容'], { type: 'text/plain' }), 'a.txt'); return form; },
        stream: () => new ReadableStream({ start(c) { c.enqueue(pattern(3)); c.close(); } }),
      };
      const statuses = {};
      for (const [name, make] of Object.entries(kinds)) {
        statuses[name] = (await http.fetch(args[0] + '/' + name, { method: 'POST', body: make(), duplex: 'half' })).status;
      }
      return statuses;`,
      [origin.url, big],
    );
    expect(Object.values(statuses)).toEqual(Array(7).fill(200));
    const seen = Object.fromEntries(origin.requests().slice(before).map((r) => [r.url.slice(1), r]));
    const digest = (bytes: Buffer) => ({ length: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') });
    const sent = (name: string) => ({ length: seen[name]?.length, sha256: seen[name]?.sha256 });
    expect(sent('string')).toEqual(digest(Buffer.from('你好 body')));
    expect(seen.string?.headers['content-type']).toBe('text/plain;charset=UTF-8');
    expect(sent('arrayBuffer')).toEqual(digest(pattern(big)));
    expect(sent('view')).toEqual(digest(pattern(big * 2)));
    expect(sent('blob')).toEqual(digest(pattern(big)));
    expect(seen.blob?.headers['content-type']).toBe('application/x-probe');
    expect(seen.params?.body).toBe('a=b&c=%E4%BD%A0');
    expect(seen.params?.headers['content-type']).toBe('application/x-www-form-urlencoded;charset=UTF-8');
    const boundary = /^multipart\/form-data; ?boundary=(.+)$/.exec(seen.form?.headers['content-type'] ?? '')?.[1];
    expect(boundary).toBeTruthy();
    expect(seen.form?.body).toContain(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a.txt"\r\nContent-Type: text/plain\r\n\r\n内容\r\n`);
    expect(sent('stream')).toEqual(digest(pattern(3)));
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
    // Nothing arrives when a navigation is refused. The shell decides on a navigation as the page
    // asks for it and takes the page's calls in order, so a call made after the navigation began
    // is answered once the shell has decided on it.
    await shell.driver.executeSync(
      `const marker = arguments[0];
       window.__bridgeMarker = marker;
       setTimeout(() => {
         ${navigate};
         setTimeout(() => window.__TARNWICK_IPC__.invoke('plugin:app|version', {}).then(() => (window.__afterNavigation = marker)), 0);
       }, 0);
       return null;`,
      [marker],
    );
    await shell.waitFor(`window.__afterNavigation === ${JSON.stringify(marker)}`, 'a call made after the navigation to be answered');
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
