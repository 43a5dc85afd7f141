// The page facilities in the real shell, called through the page bindings as the
// front end calls them: HTTP with streamed bodies, files, dialogs, clipboard,
// notifications, the opener, the shell's spawn and the window operations.
import { execFileSync, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  ANSWER_LATER_CALLS,
  chooseInGtkDialog,
  clipboardOwner,
  FRAME_AFTER_LATER_CALL,
  gtkDialogReady,
  dragWindowFrom,
  bindingsScript,
  findTopLevelWindow,
  installRecordingHandler,
  startShell,
  startTestServer,
  terminate,
  type RecordingHandler,
  type Shell,
  type TestServer,
  makeUntil,
  PATIENCE,
  PATIENCE_MS,
  startNotificationBus,
  vmRssKiB,
  webProcessesOf,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

let shell: Shell;
let server: TestServer;
let bus: ChildProcess | undefined;
let recorder: ChildProcess | undefined;
let busAddress = '';
let scratch = '';
let linkRecorder: RecordingHandler;
const putBodies: Array<{ sha: string; length: number; headers: Record<string, unknown> }> = [];
let releaseSecondEvent: (() => void) | undefined;
/** What the endless body has written so far, and whether its connection closed. */
const endless = { sent: 0, closed: false };

const notificationsFile = () => join(scratch, 'notifications.jsonl');
const engineMarker = () => join(scratch, 'engine-started');

const until = makeUntil(PATIENCE);

/** A private session bus with a notification server that records what it is sent. */
async function startRecordingBus(): Promise<void> {
  ({ address: busAddress, bus, recorder } = await startNotificationBus(notificationsFile()));
}

beforeAll(async () => {
  server = await startTestServer({
    '/sse': (_req, res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.write('data: one\n\n');
      // The second event waits until the page has read the first and said so.
      releaseSecondEvent = () => {
        const second = Buffer.from('data: 任务二\n\n');
        res.write(second.subarray(0, 7));
        setTimeout(() => res.end(second.subarray(7)), 50);
      };
    },
    '/endless': (req, res) => {
      endless.sent = 0;
      endless.closed = false;
      req.socket.on('close', () => (endless.closed = true));
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const block = Buffer.alloc(1 << 16, 'x');
      // As fast as the connection takes it, for as long as it stays open.
      const pump = () => {
        while (!endless.closed) {
          endless.sent += block.length;
          if (!res.write(block)) return void res.once('drain', pump);
        }
      };
      pump();
    },
    // Header bytes that are not UTF-8, for the page's own fetch as well (which reads them as
    // Latin-1); the request header the page sent comes back as the bytes that arrived.
    '/latin1': (req, res) => {
      const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-expose-headers': '*' };
      if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end();
      const sent = Buffer.from(String(req.headers['x-sent'] ?? ''), 'latin1').toString('hex');
      res.writeHead(200, 'Gr\u00fc\u00dfe', { ...cors, 'x-name': 'caf\u00e9 na\u00efve', 'x-sent-bytes': sent }).end();
    },
    '/ack': (_req, res) => {
      releaseSecondEvent?.();
      res.writeHead(204).end();
    },
    '/put': (req, res) => {
      const hash = createHash('sha256');
      let length = 0;
      req.on('data', (chunk: Buffer) => {
        hash.update(chunk);
        length += chunk.length;
      });
      req.on('end', () => {
        putBodies.push({ sha: hash.digest('hex'), length, headers: req.headers });
        res.writeHead(200, { etag: '"x"' }).end();
      });
    },
    '/frame.html': (_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' }).end(`<!doctype html><script>
        ${FRAME_AFTER_LATER_CALL}
        (async () => {
          const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
          const target = new URLSearchParams(location.search).get('file');
          const calls = [
            ['plugin:fs|write_text_file', { path: target, contents: 'framed' }],
            ['plugin:http|fetch', { method: 'GET', url: location.origin + '/frame-hit', headers: [] }],
            ['get_app_data_dir', {}],
          ];
          const answers = [];
          for (const [c, b] of calls) {
            for (const message of [{ cmd: c, body: b }, { s: 'guess', c, k: 'json', b }]) {
              if (!handler) { answers.push({ kind: 'no handler' }); continue; }
              const answer = Promise.resolve(handler.postMessage(message))
                .then((value) => ({ kind: 'answered', value }), (e) => ({ kind: 'refused', error: String(e) }));
              // No answer by the time a later call of the top page was answered: none is coming.
              const silence = afterLaterCall().then(() => ({ kind: 'silent' }));
              answers.push(await Promise.race([answer, silence]));
            }
          }
          parent.postMessage({ frameDone: true, answers }, '*');
        })();
      </script>`);
    },
  });
  scratch = mkdtempSync(join(tmpdir(), 'tarnwick-facilities-'));
  await startRecordingBus();
  shell = await startShell({
    env: { DBUS_SESSION_BUS_ADDRESS: busAddress },
    prepare: (home, binDir) => {
      linkRecorder = installRecordingHandler(home.configHome, home.dataHome, scratch);
      // The sidecar the page may start: it says it ran, and with how many arguments. The
      // front end's boot starts it too (with its own arguments), so each start adds a line.
      writeFileSync(join(binDir, 'engine'), `#!/bin/sh\necho "$#" >> '${engineMarker()}'\n`);
      chmodSync(join(binDir, 'engine'), 0o755);
    },
  });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the front end to mount');
  await shell.driver.executeSync(bindingsScript());
});

afterAll(async () => {
  await shell?.stop();
  await server?.close();
  const pids = [recorder?.pid, bus?.pid].filter((p): p is number => p !== undefined);
  await terminate(pids);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

printShellOutputOnFailure(() => shell);

describe('http', () => {
  it('reads an event stream event by event while the server holds the next one back', async () => {
    const events = await shell.driver.value<string[]>(
      `
      const { http } = window.__ipcUnderTest;
      const response = await http.fetch(args[0] + '/sse', { headers: { Accept: 'text/event-stream' } });
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      const events = [];
      let acked = false;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let cut;
        while ((cut = buffer.indexOf('\\n\\n')) >= 0) {
          events.push(buffer.slice(0, cut));
          buffer = buffer.slice(cut + 2);
        }
        if (events.length === 1 && !acked) {
          acked = true;
          await http.fetch(args[0] + '/ack');
        }
      }
      return [response.status, response.headers.get('content-type'), ...events];`,
      [server.origin],
    );
    expect(events).toEqual([200, 'text/event-stream', 'data: one', 'data: 任务二']);
  });

  it('PUTs 8 MiB holding every byte value exactly, with the page content type and no Expect', async () => {
    const size = 8 * 1024 * 1024;
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i++) expected[i] = (i * 7 + (i >> 8)) & 255;
    const status = await shell.driver.value<number>(
      `
      const size = args[1];
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 8)) & 255;
      const response = await window.__ipcUnderTest.http.fetch(args[0] + '/put?X-Signature=secret', {
        method: 'PUT',
        headers: { 'Content-Type': 'application/octet-stream' },
        body: bytes,
      });
      return response.status;`,
      [server.origin, size],
    );
    expect(status).toBe(200);
    expect(putBodies).toHaveLength(1);
    const [put] = putBodies;
    expect(put?.sha).toBe(createHash('sha256').update(expected).digest('hex'));
    expect(put?.length).toBe(size);
    expect(put?.headers['content-type']).toBe('application/octet-stream');
    expect(put?.headers['content-length']).toBe(String(size));
    expect(put?.headers.expect).toBeUndefined();
  });

  it('holds an endless body back while the page does not read it: the web process stays small and the bridge answers', async () => {
    const webRss = () => webProcessesOf(shell).reduce((sum, pid) => sum + (vmRssKiB(pid) ?? 0), 0);
    const before = webRss();
    const first = await shell.driver.value<number>(
      `
      const response = await window.__ipcUnderTest.http.fetch(args[0] + '/endless');
      window.__endless = response.body.getReader();
      return (await window.__endless.read()).value.length;`,
      [server.origin],
    );
    expect(first).toBeGreaterThan(0);
    // The page holds its reader: the server is held back soon, far below what it would send.
    let last = -1;
    const held = await makeUntil(PATIENCE_MS / 500, 500)(() => {
      const now = endless.sent;
      const still = now === last;
      last = now;
      return still && now;
    }, 'the endless body to be held back');
    expect(held).toBeLessThan(64 << 20);
    expect(webRss() - before).toBeLessThan(256 * 1024);
    expect(await shell.driver.value('return await window.__ipcUnderTest.app.getVersion();')).toBe('1.5.0');

    // Read on by much more than the bound: the body flows again, then the page lets it go.
    const read = await shell.driver.value<number>(`
      let read = 0;
      while (read < 96 * 1024 * 1024) read += (await window.__endless.read()).value.length;
      await window.__endless.cancel();
      return read;`);
    expect(read).toBeGreaterThanOrEqual(96 << 20);
    expect(endless.sent).toBeGreaterThan(held + (64 << 20));
    await until(() => endless.closed, 'the endless body’s connection to close');
    expect(webRss() - before).toBeLessThan(256 * 1024);
  });

  it('does not lift the bound for a page that reports reads it never made', async () => {
    const webRss = () => webProcessesOf(shell).reduce((sum, pid) => sum + (vmRssKiB(pid) ?? 0), 0);
    const before = webRss();
    const lies = await shell.driver.value<string[]>(
      `
      const { invoke } = window.__ipcUnderTest;
      const created = await invoke('plugin:http|fetch', { method: 'GET', url: args[0] + '/endless', headers: [], readNotes: true });
      await invoke('plugin:http|fetch_send', { rid: created.rid });
      window.__lied = (await fetch(created.body)).body.getReader();
      await window.__lied.read();
      // Reads never made, as far past as a page may claim, and just past what was handed over.
      const lies = [];
      for (let i = 0; i < 200; i++) {
        const read = i % 2 ? 1e15 : (i + 2) * (16 << 20);
        lies.push(await invoke('plugin:http|fetch_read_body', { rid: created.rid, read }).then(() => 'taken', (e) => e));
      }
      window.__liedRid = created.rid;
      return lies;`,
      [server.origin],
    );
    expect(lies.filter((answer) => answer === 'taken')).toEqual([]);
    let last = -1;
    const held = await makeUntil(PATIENCE_MS / 500, 500)(() => {
      const now = endless.sent;
      const still = now === last;
      last = now;
      return still && now;
    }, 'the endless body to be held back');
    expect(held).toBeLessThan(64 << 20);
    expect(webRss() - before).toBeLessThan(256 * 1024);
    await shell.driver.value(`await window.__lied.cancel();`);
    await until(() => endless.closed, 'the endless body’s connection to close');
  });

  // Header values are bytes, read and sent one byte a character, as the Fetch standard has it
  // (and a browser does; this web view's own fetch reads them as UTF-8 and sends UTF-8).
  it('gives the page answer header bytes one a character, and sends its header characters as those bytes', async () => {
    const seen = await shell.driver.value<Record<string, string | null>>(
      `
      const response = await window.__ipcUnderTest.http.fetch(args[0] + '/latin1', { headers: { 'x-sent': 'caf\u00e9' } });
      return { name: response.headers.get('x-name'), sent: response.headers.get('x-sent-bytes'), statusText: response.statusText };`,
      [server.origin],
    );
    expect(seen).toEqual({ name: 'caf\u00e9 na\u00efve', sent: '636166e9', statusText: 'Gr\u00fc\u00dfe' });
  });

  it('refuses the host name localhost with the scope text, and sends nothing', async () => {
    const port = new URL(server.origin).port;
    const before = server.requests.length;
    const outcome = await shell.driver.value<{ type: string; message: string }>(
      `
      try {
        await window.__ipcUnderTest.http.fetch('http://localhost:' + args[0] + '/refused?token=secret');
        return { type: 'resolved', message: '' };
      } catch (error) {
        return { type: error.constructor.name, message: error.message };
      }`,
      [port],
    );
    expect(outcome).toEqual({
      type: 'TypeError',
      message: `plugin:http|fetch not allowed on window main: http://localhost:${port}/refused is outside its scope`,
    });
    expect(server.requests.slice(before)).toEqual([]);
  });
});

describe('fs', () => {
  it('writes, stats, lists, reads and removes in the home folder', async () => {
    const folder = join(shell.home.home, '工作 文件夹');
    const result = await shell.driver.value<Record<string, unknown>>(
      `
      const { fs } = window.__ipcUnderTest;
      const folder = args[0];
      await fs.mkdir(folder + '/sub', { recursive: true });
      await fs.writeTextFile(folder + '/note.md', '你好\\n');
      await fs.writeFile(folder + '/bytes.bin', new Uint8Array([0, 1, 254, 255]));
      const stat = await fs.stat(folder + '/bytes.bin');
      const entries = (await fs.readDir(folder)).map((e) => e.name + (e.isDirectory ? '/' : '')).sort();
      const text = await fs.readTextFile(folder + '/note.md');
      const bytes = Array.from(await fs.readFile(folder + '/bytes.bin'));
      let missing;
      try { await fs.readTextFile(folder + '/none.txt'); } catch (error) { missing = error; }
      await fs.remove(folder, { recursive: true });
      return { size: stat.size, isFile: stat.isFile, mtime: typeof stat.mtime, entries, text, bytes, missing,
               gone: !(await fs.exists(folder)) };`,
      [folder],
    );
    expect(result).toEqual({
      size: 4,
      isFile: true,
      mtime: 'number',
      entries: ['bytes.bin', 'note.md', 'sub/'],
      text: '你好\n',
      bytes: [0, 1, 254, 255],
      missing: `failed to read '${folder}/none.txt': No such file or directory`,
      gone: true,
    });
    expect(existsSync(folder)).toBe(false);
  });

  it('lists names holding line breaks, tabs, quotes and bytes that are not UTF-8 as the full listing does', async () => {
    const folder = join(shell.home.home, 'hostile names');
    mkdirSync(join(folder, 'sub\nfolder'), { recursive: true });
    const names = ['line\nbreak.txt', 'tab\there', 'q"uote\\back', ' spaced ', '名'.repeat(85), 'f'];
    for (const name of names) writeFileSync(join(folder, name), 'x');
    writeFileSync(Buffer.concat([Buffer.from(`${folder}/bad`), Buffer.from([0xff, 0xfe]), Buffer.from('.txt')]), 'x');
    mkdirSync(join(shell.home.home, 'empty folder'));
    const result = await shell.driver.value<{ listed: string[]; full: string[]; empty: unknown[] }>(
      `
      const key = (e) => [e.isDirectory, e.isFile, e.isSymlink, e.name].join(' ');
      const listed = (await window.__ipcUnderTest.fs.readDir(args[0])).map(key).sort();
      const full = (await window.__TARNWICK_IPC__.invoke('plugin:fs|read_dir', { path: args[0] })).map(key).sort();
      return { listed, full, empty: await window.__ipcUnderTest.fs.readDir(args[1]) };`,
      [folder, join(shell.home.home, 'empty folder')],
    );
    expect(result.listed).toEqual(result.full);
    expect(result.listed).toEqual(
      [...names.map((name) => `false true false ${name}`), 'false true false bad\uFFFD\uFFFD.txt', 'true false false sub\nfolder'].sort(),
    );
    expect(result.empty).toEqual([]);
  });
});

describe('dialog', () => {
  it.each([
    ['alt+y', true, 'yes'],
    ['Escape', false, 'escape'],
  ])('answers ask with the real dialog: %s gives %s', async (keys, answer, name) => {
    const title = `确认-${name}`;
    await shell.driver.executeSync(
      `window.__askAnswer = undefined;
       window.__ipcUnderTest.dialog.ask('删除这个文件吗？', { title: arguments[0], kind: 'warning' })
         .then((v) => (window.__askAnswer = v), (e) => (window.__askAnswer = 'error: ' + e));`,
      [title],
    );
    const id = await until(() => {
      try {
        return execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0];
      } catch {
        return undefined;
      }
    }, 'the dialog window');
    // Other calls keep flowing while the dialog is open.
    expect(await shell.driver.value('return await window.__ipcUnderTest.app.getVersion();')).toBe('1.5.0');
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    execFileSync('xdotool', ['key', keys]);
    expect(await shell.waitFor<unknown>('window.__askAnswer !== undefined && { v: window.__askAnswer }', 'the answer')).toEqual({
      v: answer,
    });
  });

  // A folder chooser opened without a folder must still accept one: typed in, or the folder it shows.
  it.each([
    ['a typed folder', 'typed', undefined],
    ['the folder it shows, with nothing selected', 'shown', 'alt+o'],
    ['nothing on Escape', 'escape', 'Escape'],
  ])('answers open in folder mode with %s', async (_case, name, keys) => {
    // A folder inside, which the location field offers as the completion of the typed one.
    const folder = join(shell.home.documents, `chosen-${name}`);
    mkdirSync(join(folder, 'inner'), { recursive: true });
    const title = `选择文件夹-${name}`;
    await shell.driver.executeSync(
      `window.__folderAnswer = undefined;
       window.__ipcUnderTest.dialog.open({ directory: true, title: arguments[0], ...(arguments[1] ? { defaultPath: arguments[1] } : {}) })
         .then((v) => (window.__folderAnswer = v), (e) => (window.__folderAnswer = 'error: ' + e));`,
      [title, name === 'shown' ? folder : null],
    );
    if (keys === undefined) {
      await chooseInGtkDialog(folder, { pid: shell.pid, title: new RegExp(`^${title}$`) });
    } else {
      const id = await until(() => {
        try {
          return execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0];
        } catch {
          return undefined;
        }
      }, 'the chooser');
      await gtkDialogReady(id);
      execFileSync('xdotool', ['key', keys]);
    }
    expect(await shell.waitFor<unknown>('window.__folderAnswer !== undefined && { v: window.__folderAnswer }', 'the answer')).toEqual({
      v: name === 'escape' ? null : folder,
    });
  });
});

describe('clipboard', () => {
  it('writes text another program reads, and reads files another program put there', async () => {
    await shell.driver.value(`await window.__ipcUnderTest.clipboard.writeText('复制 clipboard');`);
    expect(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' })).toBe('复制 clipboard');

    const uriList = join(scratch, 'copied.uri-list');
    writeFileSync(uriList, 'file:///tmp/a%20b.txt\r\nfile:///tmp/%E4%BD%A0.png\r\nhttps://example.invalid/x\r\n');
    const owner = clipboardOwner();
    try {
      await owner.copy('text/uri-list', uriList);
      const files = await shell.driver.value<[boolean, string[]]>(
        `const { clipboard } = window.__ipcUnderTest;
         return [await clipboard.hasFiles(), await clipboard.readFiles()];`,
      );
      expect(files).toEqual([true, ['/tmp/a b.txt', '/tmp/你.png']]);
    } finally {
      await owner.release();
    }
  });
});

describe('notification', () => {
  it('reaches the notification server under the application name', async () => {
    await shell.driver.value(
      `await window.__ipcUnderTest.notification.sendNotification({ title: '', body: '任务【周报】已处理完成' });`,
    );
    const line = await until(
      () => (existsSync(notificationsFile()) ? readFileSync(notificationsFile(), 'utf8').trim() : undefined),
      'a recorded notification',
    );
    expect(JSON.parse(line)).toMatchObject({ app: 'Tarnwick', summary: '', body: '任务【周报】已处理完成' });
  });
});

describe('opener', () => {
  it('hands open_url and a clicked external link to the default handler, and the page stays', async () => {
    const outcome = await shell.driver.value<unknown>(
      `
      const { opener } = window.__ipcUnderTest;
      opener.installExternalLinkRouting();
      await opener.openUrl('https://docs.tarnwick.example/guide?from=app');
      const link = document.createElement('a');
      link.href = 'mailto:help@tarnwick.example';
      link.textContent = 'mail';
      document.body.appendChild(link);
      link.click();
      let refused;
      try { await opener.openUrl('file:///etc/passwd'); } catch (error) { refused = error; }
      return refused;`,
    );
    expect(outcome).toBe('plugin:opener|open_url not allowed on window main: file:///etc/passwd is outside its scope');
    const opened = await until(() => {
      const urls = linkRecorder.opened();
      return urls.length >= 2 ? urls : undefined;
    }, 'two opened URLs');
    expect([...opened].sort()).toEqual([
      'https://docs.tarnwick.example/guide?from=app',
      'mailto:help@tarnwick.example',
    ]);
    expect((await shell.driver.url()).split('#')[0]).toBe('tarnwick://app/index.html');
  });
});

describe('shell', () => {
  it('refuses spawn with an argument, and starts the sidecar beside the shell without any', async () => {
    const outcome = await shell.driver.value<[unknown, unknown, unknown]>(`
      const { invoke } = window.__ipcUnderTest;
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      return [
        await settle(invoke('plugin:shell|spawn', { program: 'binaries/engine', args: ['--port', '1'], options: { sidecar: true } })),
        await settle(invoke('plugin:shell|spawn', { program: 'binaries/node', args: [], options: { sidecar: true } })),
        await settle(invoke('plugin:shell|spawn', { program: 'binaries/engine', args: [], options: { sidecar: true } })),
      ];`);
    expect(outcome[0]).toEqual({
      ok: false,
      error: 'plugin:shell|spawn not allowed on window main: binaries/engine with arguments is outside its scope',
    });
    expect(outcome[1]).toEqual({
      ok: false,
      error: 'plugin:shell|spawn not allowed on window main: binaries/node is outside its scope',
    });
    expect(outcome[2]).toMatchObject({ ok: true, value: expect.any(Number) });
    // The page's spawn is the one start without arguments.
    const starts = await until(() => {
      const lines = existsSync(engineMarker()) ? readFileSync(engineMarker(), 'utf8').split('\n') : [];
      return lines.includes('0') ? lines : undefined;
    }, 'the sidecar marker of the page spawn');
    expect(starts.filter((line) => line === '0')).toHaveLength(1);
  });
});

describe('window', () => {
  it('refuses the main window closing itself', async () => {
    const outcome = await shell.driver.run(`await window.__ipcUnderTest.appWindow.currentWindow().close();`);
    expect(outcome).toEqual({ ok: false, error: 'plugin:window|close not allowed on window main' });
  });

  it('moves the window when a drag region is pressed and dragged', async () => {
    const id = findTopLevelWindow(shell.pid, 'Tarnwick');
    expect(id).toBeDefined();
    await shell.driver.executeSync(`
      window.__ipcUnderTest.appWindow.installDragRegions();
      const region = document.createElement('header');
      region.setAttribute('data-drag-region', '');
      region.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:80px;z-index:99999;background:#ccc';
      document.body.appendChild(region);`);
    const { from: start, to: moved } = await dragWindowFrom(id as string, 150, 40);
    expect(moved.x - start.x).toBeGreaterThan(50);
    expect(moved.y - start.y).toBeGreaterThan(30);
  });
});

describe('frames', () => {
  it('lets a framed page from 127.0.0.1 reach no facility and no command', async () => {
    const target = join(shell.home.home, 'framed.txt');
    const frame = await shell.driver.value<{ answers: Array<{ kind: string; value?: unknown }> }>(
      `
      ${ANSWER_LATER_CALLS}
      return await new Promise((resolve) => {
        window.addEventListener('message', (m) => { if (m.data && m.data.frameDone) resolve(m.data); });
        const iframe = document.createElement('iframe');
        iframe.src = args[0] + '/frame.html?file=' + encodeURIComponent(args[1]);
        document.body.appendChild(iframe);
      });`,
      [server.origin, target],
    );
    expect(frame.answers).toHaveLength(6);
    for (const answer of frame.answers) expect(answer.value ?? null).toBeNull();
    expect(existsSync(target)).toBe(false);
    expect(server.requests.some((r) => r.path === '/frame-hit')).toBe(false);
  });
});
