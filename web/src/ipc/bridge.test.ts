import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { installNativeHalf, installPageHalf, MESSAGE_BYTES_LIMIT, PIECE_BYTES } from './bridge';
import { byteList, type InvokeBody } from './core';
import { answerBodyRequest, fakeShell, readBodyAddress, readCallText, replyText } from './testing';

const secret = 'secret-0123456789abcdef';
let stops: Array<() => void> = [];

afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
});

function safeJson(value: object): string[] {
  try {
    return [JSON.stringify(value) ?? ''];
  } catch {
    return Object.values(value).map(String);
  }
}

/** Bytes and byte lists as their kind, length and digest: large ones compare quickly, and readably. */
function digested(value: unknown): unknown {
  const digest = (bytes: Uint8Array) => `${bytes.length}:${createHash('sha256').update(bytes).digest('hex')}`;
  if (value instanceof Uint8Array) return `bytes ${digest(value)}`;
  if (Array.isArray(value) && value.length > 0 && value.every((n) => typeof n === 'number')) return `list ${digest(Uint8Array.from(value))}`;
  if (value !== null && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, digested(v)]));
  return value;
}

/** Both halves in this one world, posting to `answer` as the shell would be posted to. */
function bridgeTo(answer: (text: string) => string | Promise<string>) {
  const posted: string[] = [];
  stops.push(installNativeHalf(secret, async (text) => {
    // Not through push, which a test below hooks.
    posted[posted.length] = text;
    return answer(text);
  }));
  const page = installPageHalf('main', { removable: true });
  stops.push(() => page.uninstall());
  return { api: page.api, posted };
}

describe('bridge', () => {
  it('hands the page the answer in the order the shell wrote its keys, at every depth', async () => {
    const reply = '{"ok":true,"v":{"platform":"linux","arch":"x86_64","nested":{"zeta":1,"alpha":[{"y":1,"b":2}]}}}';
    const { api } = bridgeTo(() => reply);
    const value = (await api.invoke('get_system_info', {})) as Record<string, Record<string, unknown[]>>;
    expect(Object.keys(value)).toEqual(['platform', 'arch', 'nested']);
    expect(Object.keys(value.nested ?? {})).toEqual(['zeta', 'alpha']);
    expect(Object.keys(value.nested?.alpha?.[0] as object)).toEqual(['y', 'b']);
  });

  it('sends plain copies of proxies and bytes as Base64 beside the body, and reads bytes answers', async () => {
    const { api, posted } = bridgeTo((text) => {
      const call = readCallText(text, secret);
      return replyText(true, call?.cmd === 'plugin:fs|read_file' ? new Uint8Array([0, 1, 254, 255]) : null);
    });
    const record = reactive({ list: [1, 2], name: 'n' });
    await api.invoke('echo', record);
    await api.invoke('plugin:fs|write_file', { path: '/tmp/a', contents: new Uint8Array([7, 8]) });
    await api.invoke('take_bytes', new Uint8Array([255]).buffer as unknown as Uint8Array);
    const back = await api.invoke('plugin:fs|read_file', { path: '/tmp/a' });

    expect(posted.map((text) => readCallText(text, secret))).toEqual([
      { cmd: 'echo', body: { list: [1, 2], name: 'n' } },
      { cmd: 'plugin:fs|write_file', body: { path: '/tmp/a', contents: new Uint8Array([7, 8]) } },
      { cmd: 'take_bytes', body: new Uint8Array([255]) },
      { cmd: 'plugin:fs|read_file', body: { path: '/tmp/a' } },
    ]);
    expect(back).toEqual(new Uint8Array([0, 1, 254, 255]));
  });

  it('sends a long list of byte numbers as Base64 that reads back as the same list, and any other list as JSON', async () => {
    const { api, posted } = bridgeTo(() => replyText(true, null));
    const content = Array.from({ length: 5000 }, (_, i) => (i * 31) & 0xff);
    const unlike = [
      [...content.slice(0, 4999), 256],
      [...content.slice(0, 4999), 1.5],
      [...content.slice(0, 4999), -1],
      [...content.slice(0, 4999), '1'],
      content.slice(0, 4095),
    ];
    await api.invoke('write_temp_file', reactive({ fileName: 'a.zip', content }));
    for (const list of unlike) await api.invoke('write_temp_file', { fileName: 'a.zip', content: list });

    const sent = posted.map((text) => JSON.parse(text) as Record<string, unknown>);
    expect(sent[0]).toMatchObject({ b: { fileName: 'a.zip' }, lk: 'content' });
    expect(typeof sent[0]?.l).toBe('string');
    expect(readCallText(posted[0]!, secret)).toEqual({ cmd: 'write_temp_file', body: { fileName: 'a.zip', content } });
    sent.slice(1).forEach((message, i) => {
      expect(message.l).toBeUndefined();
      expect(message.b).toEqual({ fileName: 'a.zip', content: unlike[i] });
    });
  });

  it('sends bytes past the message size as the raw bodies of requests, a piece each, and the shell reads the same call', async () => {
    const received: Array<{ cmd: string; body: InvokeBody }> = [];
    const shell = fakeShell({
      windowLabel: 'main',
      secret,
      answer: (cmd, body) => {
        received.push({ cmd, body });
        if (cmd === 'refuse') throw '写入临时文件失败: full';
        return cmd;
      },
      deliver: () => undefined,
    });
    const bodyPosts: number[] = [];
    const saved = window.fetch;
    window.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const address = readBodyAddress(String(input));
      if (!address) throw new TypeError('no such address');
      const bytes = new Uint8Array(await new Response(init?.body ?? null).arrayBuffer());
      bodyPosts.push(bytes.length);
      return answerBodyRequest(shell.bodies, address, init?.method ?? 'GET', async () => bytes);
    }) as typeof window.fetch;
    stops.push(() => (window.fetch = saved));
    const posted: string[] = [];
    stops.push(
      installNativeHalf(secret, (text) => {
        posted[posted.length] = text;
        return shell.post(text);
      }),
    );
    const page = installPageHalf('main', { removable: true });
    stops.push(() => page.uninstall());

    const pattern = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 131 + (i >> 8)) & 255);
    const big = pattern(MESSAGE_BYTES_LIMIT + 1);
    // Past a piece's worth, pieces of the most a request carries, the last one what is left; the
    // part of a larger buffer gives its own bytes only.
    const pieces = pattern(2 * PIECE_BYTES + 3);
    const part = pattern(PIECE_BYTES + 20).subarray(10, PIECE_BYTES + 11);
    const one = MESSAGE_BYTES_LIMIT + 1;
    const cases: Array<[string, InvokeBody, InvokeBody, number[]]> = [
      ['take_bytes', big, big, [one]],
      ['plugin:fs|write_file', { path: '/a', contents: big }, { path: '/a', contents: big }, [one]],
      ['write_temp_file', { fileName: 'a.zip', content: byteList(big) }, { fileName: 'a.zip', content: Array.from(big) }, [one]],
      ['write_temp_file', { fileName: 'b.zip', content: Array.from(big) }, { fileName: 'b.zip', content: Array.from(big) }, [one]],
      ['write_temp_file', { fileName: 'c.zip', content: byteList(pattern(256)) }, { fileName: 'c.zip', content: Array.from(pattern(256)) }, []],
      ['write_temp_file', { fileName: 'd.zip', content: byteList(new Uint8Array(0)) }, { fileName: 'd.zip', content: [] }, []],
      ['plugin:fs|write_file', { path: '/e', contents: pattern(MESSAGE_BYTES_LIMIT) }, { path: '/e', contents: pattern(MESSAGE_BYTES_LIMIT) }, []],
      ['take_bytes', pieces, pieces, [PIECE_BYTES, PIECE_BYTES, 3]],
      ['plugin:fs|write_file', { path: '/f', contents: part }, { path: '/f', contents: part.slice() }, [PIECE_BYTES, 1]],
    ];
    for (const [cmd, body, read, lengths] of cases) {
      const before = bodyPosts.length;
      await expect(page.api.invoke(cmd, body)).resolves.toBe(cmd);
      expect(digested(received.at(-1))).toEqual(digested({ cmd, body: read }));
      expect(bodyPosts.slice(before)).toEqual(lengths);
      // The message of a call whose bytes follow carries none of them.
      if (lengths.length) expect(posted.at(-1)!.length).toBeLessThan(400);
    }
    await expect(page.api.invoke('refuse', { fileName: 'f.zip', content: byteList(big) })).rejects.toBe('写入临时文件失败: full');
  });

  // What a page script may put on the channel itself: the count of the bytes is the native half's
  // own, and only bytes are posted, by the native half alone.
  it('states the count of the bytes that follow itself and posts nothing but bytes', async () => {
    const bodyPosts: unknown[] = [];
    const saved = window.fetch;
    window.fetch = (async (_input: RequestInfo | URL, init?: RequestInit) => {
      bodyPosts.push(init?.body);
      return new Response(replyText(true, 'taken'));
    }) as typeof window.fetch;
    stops.push(() => (window.fetch = saved));
    const posted: string[] = [];
    stops.push(
      installNativeHalf(secret, async (text) => {
        posted.push(text);
        return replyText(true, 'tarnwick://app/__tarnwick_ipc__/call/1/00');
      }),
    );
    const replies: unknown[] = [];
    const onReply = (event: Event) => replies.push((event as CustomEvent<unknown>).detail);
    document.addEventListener('tarnwick-ipc-reply', onReply);
    stops.push(() => document.removeEventListener('tarnwick-ipc-reply', onReply));
    const call = (detail: Record<string, unknown>) => document.dispatchEvent(new CustomEvent('tarnwick-ipc-call', { detail }));

    call({ id: 1, c: 'take_bytes', k: 'bytes', r: 1e11, f: new Uint8Array(10) });
    call({ id: 2, c: 'take_bytes', k: 'bytes', f: new Blob([new Uint8Array(10)]) });
    call({ id: 3, c: 'take_bytes', k: 'bytes', r: 70_000 });
    await expect.poll(() => replies.length).toBe(3);
    expect(posted.map((text) => (JSON.parse(text) as { r?: number }).r)).toEqual([10, undefined]);
    expect(bodyPosts).toEqual([new Uint8Array(10)]);
    expect(replies).toEqual(
      expect.arrayContaining([
        { id: 1, text: replyText(true, 'taken') },
        { id: 2, failure: 'the bytes of a call must be a Uint8Array' },
      ]),
    );
  });

  it('rejects with the shell value, and with the reason when the message could not be posted', async () => {
    let fail = false;
    const { api } = bridgeTo(() => {
      if (fail) throw new Error('handler gone');
      return replyText(false, { code: 7 });
    });
    await expect(api.invoke('x', {})).rejects.toEqual({ code: 7 });
    fail = true;
    await expect(api.invoke('x', {})).rejects.toBe('Error: handler gone');
  });

  it('settles every call while getters on the page\'s prototypes throw for each member the bindings read', async () => {
    let fail = false;
    const { api } = bridgeTo((text) => {
      if (fail) throw new Error('handler gone');
      // Read from the text itself: the fake shell's own reading would meet the hooks too.
      const cmd = /"c":"(\w+)"/.exec(text)?.[1];
      if (cmd === 'refuse') return '{"ok":false,"v":"refused"}';
      return cmd === 'bytes' ? '{"ok":true,"y":"CQ=="}' : '{"ok":true,"v":{"ok":1}}';
    });
    // Each reply lacks some of these members, so a read through the prototype chain would reach a hook.
    const names = ['ok', 'v', 'y', 'yk', 'l', 'lk', 'r', 'id', 'c', 'k', 'b', 'text', 'failure', 'following', 'detail', 'bubbles', 'cancelable', 'composed'];
    const settled: unknown[] = [];
    try {
      for (const name of names) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() {
            throw new Error(`hooked ${name}`);
          },
          set() {
            throw new Error(`hooked ${name}`);
          },
        });
      }
      const settle = (call: Promise<unknown>) => call.then((value) => ({ value }), (reason: unknown) => ({ reason }));
      settled[settled.length] = await settle(api.invoke('json', { path: 'p' }));
      settled[settled.length] = await settle(api.invoke('bytes', {}));
      settled[settled.length] = await settle(api.invoke('refuse', {}));
      fail = true;
      settled[settled.length] = await settle(api.invoke('json', {}));
    } finally {
      for (const name of names) delete (Object.prototype as Record<string, unknown>)[name];
    }
    expect(settled).toEqual([{ value: { ok: 1 } }, { value: new Uint8Array([9]) }, { reason: 'refused' }, { reason: 'Error: handler gone' }]);
  });

  it('lets nothing of the secret reach a page that hooks prototypes and built-ins after the bindings started', async () => {
    const { api, posted } = bridgeTo(() => replyText(true, { ok: 1 }));
    const seen: unknown[] = [];
    const saved = { stringify: JSON.stringify, parse: JSON.parse, push: Array.prototype.push };
    const names = ['s', 'c', 'k', 'b', 'y', 'yk', 'l', 'lk', 'id', 'detail', 'secret', 'text'];
    try {
      for (const name of names) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() {
            seen.push(['get', name]);
            return undefined;
          },
          set(value: unknown) {
            seen.push(['set', name, value]);
          },
        });
      }
      JSON.stringify = ((value: unknown, replacer?: never, space?: string | number) => {
        seen.push(['stringify', value]);
        return saved.stringify(value, replacer, space);
      }) as typeof JSON.stringify;
      JSON.parse = (...args: Parameters<typeof JSON.parse>) => {
        seen.push(['parse', args[0]]);
        return saved.parse(...args) as unknown;
      };
      Array.prototype.push = function (this: unknown[], ...items: unknown[]) {
        saved.push.call(seen, ['push', ...items]);
        return saved.push.apply(this, items);
      };
      await api.invoke('get_app_data_dir', { path: 'p' });
      await api.invoke('write', { contents: new Uint8Array([1]) });
    } finally {
      Array.prototype.push = saved.push;
      JSON.stringify = saved.stringify;
      JSON.parse = saved.parse;
      for (const name of names) delete (Object.prototype as Record<string, unknown>)[name];
    }
    expect(posted).toHaveLength(2);
    expect(posted.every((text) => text.includes(secret))).toBe(true);
    // Whatever the hooks saw, none of it carries the secret.
    const flat = (value: unknown): string[] =>
      Array.isArray(value) ? value.flatMap(flat) : typeof value === 'object' && value !== null ? safeJson(value) : [String(value)];
    expect(seen.flatMap(flat).filter((text) => text.includes(secret))).toEqual([]);
  });
});
