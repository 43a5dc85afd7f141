import { afterEach, describe, expect, it } from 'vitest';
import { MESSAGE_BYTES_LIMIT } from './bridge';
import { fetch, READ_NOTE_STEP } from './http';
import { fakeHttp, installMockBridge, type FakeHttpAnswer, type MockBridge } from './testing';

let mock: MockBridge | undefined;

afterEach(() => {
  mock?.uninstall();
  mock = undefined;
});

// Header names as the serialiser wrote them; their case is not ours to fix.
const lowerNames = (headers: Array<[string, string]> | undefined) =>
  (headers ?? []).map(([name, value]) => [name.toLowerCase(), value]);

function serve(answer: FakeHttpAnswer | ((url: string) => FakeHttpAnswer)) {
  mock = installMockBridge();
  return fakeHttp(mock, (request) => (typeof answer === 'function' ? answer(request.url) : answer));
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('fetch answers', () => {
  it.each([101, 103, 204, 205, 304])('gives status %i a null body and releases the request', async (status) => {
    const http = serve({ status, statusText: '' });
    const response = await fetch('http://127.0.0.1:5/x');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(response.ok).toBe(status >= 200 && status < 300);
    await flush();
    expect(http.live()).toEqual([]);
  });

  it('keeps repeated headers, the status line, the final URL and the redirect flag', async () => {
    serve({
      status: 404,
      statusText: 'Not Found',
      url: 'http://127.0.0.1:5/final',
      redirected: true,
      headers: [
        ['Set-Cookie', 'a=1'],
        ['X-Tag', 'one'],
        ['x-tag', 'two'],
        ['Content-Type', 'application/json'],
      ],
      body: '{"missing":true}',
    });
    const response = await fetch('http://127.0.0.1:5/start');
    expect(response).toMatchObject({ status: 404, statusText: 'Not Found', ok: false, redirected: true });
    expect(response.url).toBe('http://127.0.0.1:5/final');
    expect(response.headers.get('x-tag')).toBe('one, two');
    expect(response.headers.get('content-type')).toBe('application/json');
    await expect(response.json()).resolves.toEqual({ missing: true });
  });

  it('reassembles chunks, a character split across two of them included, and reads event by event', async () => {
    const http = serve(() => ({ body: stream }));
    const stream = http.stream();
    const response = await fetch('http://127.0.0.1:5/global/event', { headers: { Accept: 'text/event-stream' } });
    const reader = response.body!.getReader();
    const decoder = new TextDecoder();

    stream.push('data: {"n":1}\n\n');
    const first = await reader.read();
    expect(decoder.decode(first.value, { stream: true })).toBe('data: {"n":1}\n\n');

    const split = new TextEncoder().encode('data: 任务\n\n');
    stream.push(split.slice(0, 7));
    stream.push(split.slice(7));
    stream.end();
    let rest = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      rest += decoder.decode(value, { stream: true });
    }
    expect(rest + decoder.decode()).toBe('data: 任务\n\n');
    expect(lowerNames(http.requests[0]?.headers)).toEqual([['accept', 'text/event-stream']]);
    expect(http.live()).toEqual([]);
  });

  it('fails the read, as the web view fails it, when the shell fails the body', async () => {
    const http = serve(() => ({ body: stream }));
    const stream = http.stream();
    const response = await fetch('http://127.0.0.1:5/x');
    stream.push('part');
    stream.fail('transfer closed with 10 bytes remaining to read');
    const reader = response.body!.getReader();
    await expect(reader.read()).resolves.toMatchObject({ done: false });
    const reading = reader.read();
    await expect(reading).rejects.toBeInstanceOf(TypeError);
    await expect(reading).rejects.toThrow('Load failed');
  });
});

describe('fetch requests', () => {
  it('sends bytes and the headers of the serialised request; FormData brings its own boundary', async () => {
    const http = serve({ status: 200 });
    const form = new FormData();
    form.append('fileName', 'a.zip');
    form.append('file', new Blob([new Uint8Array([0, 1, 255])]), 'a.zip');
    await fetch('http://127.0.0.1:5/upload', { method: 'POST', body: form });
    const bytes = new Uint8Array(256).map((_v, i) => i);
    await fetch('https://storage-1.tarnwick.example/put?sig=x', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: bytes,
    });
    await fetch('http://127.0.0.1:5/empty', { method: 'POST' });

    const [multipart, put, empty] = http.requests;
    const type = lowerNames(multipart?.headers).find(([name]) => name === 'content-type')?.[1] ?? '';
    const boundary = /^multipart\/form-data; ?boundary=(.+)$/.exec(type)?.[1];
    expect(boundary, type).toBeTruthy();
    const text = new TextDecoder().decode(multipart?.body);
    expect(text).toContain(`--${boundary}`);
    expect(text).toContain('name="fileName"');
    expect(put).toMatchObject({ method: 'PUT', url: 'https://storage-1.tarnwick.example/put?sig=x' });
    expect(lowerNames(put?.headers)).toEqual([['content-type', 'application/octet-stream']]);
    expect(put?.body).toEqual(bytes);
    expect(empty).toMatchObject({ method: 'POST', headers: [] });
    expect(empty?.body.length).toBe(0);
  });

  it('sends a body above the message size in the call that makes the request, byte-exact, before the send', async () => {
    const http = serve({ status: 201 });
    const bytes = new Uint8Array(MESSAGE_BYTES_LIMIT + 1).map((_v, i) => (i * 7) & 255);
    const small = new Uint8Array(MESSAGE_BYTES_LIMIT).fill(1);
    await expect(fetch('http://127.0.0.1:5/big', { method: 'PUT', body: bytes })).resolves.toMatchObject({ status: 201 });
    await fetch('http://127.0.0.1:5/small', { method: 'PUT', body: small });
    expect(http.requests.map((r) => r.body)).toEqual([bytes, small]);
    expect(mock?.calls.map((c) => c.cmd).slice(0, 2)).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send']);
  });

  it('rejects a refused or unreachable URL with a TypeError carrying the shell text', async () => {
    const text = 'plugin:http|fetch not allowed on window main: http://localhost:4096/global/health is outside its scope';
    serve({ sendError: text });
    const attempt = fetch('http://localhost:4096/global/health?x=1');
    await expect(attempt).rejects.toBeInstanceOf(TypeError);
    await expect(attempt).rejects.toThrow(text);
  });
});

describe('fetch aborts', () => {
  it('cancels before the head with fetch_cancel and rejects with an AbortError', async () => {
    const http = serve({ holdHead: true });
    const controller = new AbortController();
    const pending = fetch('http://127.0.0.1:5/slow', { signal: controller.signal });
    await flush();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(http.cancels).toEqual([{ cmd: 'fetch_cancel', rid: 1 }]);
    expect(http.live()).toEqual([]);
  });

  it('cancels a request whose signal was aborted while the shell created it', async () => {
    const http = serve({ holdHead: true });
    const controller = new AbortController();
    const pending = fetch('http://127.0.0.1:5/slow', { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    await flush();
    expect(http.cancels).toEqual([{ cmd: 'fetch_cancel', rid: 1 }]);
    expect(http.live()).toEqual([]);
  });

  it('tells the shell how much of the body the page has read, a step at a time, and asks to be told', async () => {
    const http = serve(() => ({ body: stream }));
    const stream = http.stream();
    const response = await fetch('http://127.0.0.1:5/big');
    expect(mock?.calls[0]?.body).toMatchObject({ readNotes: true });
    const reader = response.body!.getReader();
    const notes = () => mock?.calls.filter((c) => c.cmd === 'plugin:http|fetch_read_body').map((c) => c.body);
    const half = new Uint8Array(READ_NOTE_STEP / 2);
    for (let i = 0; i < 5; i++) stream.push(half);
    stream.end();
    let got = 0;
    const seen: unknown[][] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      got += value.length;
      await flush();
      seen.push([got, notes()?.length]);
    }
    expect(got).toBe(READ_NOTE_STEP * 2.5);
    // Each note is what the page has been handed by then.
    expect(seen).toEqual([
      [READ_NOTE_STEP / 2, 0],
      [READ_NOTE_STEP, 1],
      [READ_NOTE_STEP * 1.5, 1],
      [READ_NOTE_STEP * 2, 2],
      [READ_NOTE_STEP * 2.5, 2],
    ]);
    expect(notes()).toEqual([
      { rid: 1, read: READ_NOTE_STEP },
      { rid: 1, read: READ_NOTE_STEP * 2 },
    ]);
  });

  it('does not call the shell for a signal aborted already', async () => {
    serve({});
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('http://127.0.0.1:5/x', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(mock?.calls).toEqual([]);
  });

  it.each([
    ['an abort of the signal', (c: AbortController, r: ReadableStreamDefaultReader<Uint8Array>) => (c.abort(), r.read())],
    ['a cancel of the reader', (_c: AbortController, r: ReadableStreamDefaultReader<Uint8Array>) => r.cancel('Aborted by user')],
  ])('stops the body on %s, without a call of its own', async (_name, stop) => {
    const http = serve(() => ({ body: stream }));
    const stream = http.stream();
    const controller = new AbortController();
    const response = await fetch('http://127.0.0.1:5/global/event', { signal: controller.signal });
    const reader = response.body!.getReader();
    stream.push('data: 1\n\n');
    await reader.read();
    const waiting = reader.read();
    const outcome = stop(controller, reader);
    const settled = await Promise.allSettled([waiting, outcome]);
    if (controller.signal.aborted) {
      expect(settled[0]).toMatchObject({ status: 'rejected', reason: { name: 'AbortError' } });
    }
    // The web view's stream of the body ends, which releases the request.
    expect(http.cancels).toEqual([{ cmd: 'body_stopped', rid: 1 }]);
    expect(http.live()).toEqual([]);
    // An abort after the end changes nothing.
    controller.abort();
    expect(http.cancels).toHaveLength(1);
  });
});
