// The shell's side of the bridge, faked for unit tests and page tests that run outside the
// shell. The page side is the real one (bridge.ts): its two halves run in the test's one world
// and post their call texts to the fake shell below, which reads them as the shell does.
import { installNativeHalf, installPageHalf, type PageHalf } from './bridge';
import { writeCompactListing } from './dirListing';
import type { InvokeBody, IpcEvent, TarnwickIpcGlobal } from './core';

/** Answers one command; a thrown or rejected value becomes the call's rejection. */
export type CommandHandler = (body: InvokeBody, windowLabel: string) => unknown;

export interface MockBridgeOptions {
  windowLabel?: string;
  commands?: Record<string, CommandHandler>;
  /** Answers what no handler takes (a whole test back end); otherwise the shell's not-found text. */
  fallback?: (cmd: string, body: InvokeBody) => unknown;
}

export interface RecordedCall {
  cmd: string;
  body: InvokeBody;
}

export interface RecordedEmit {
  target: string | null;
  event: string;
  payload: unknown;
}

export interface MockBridge {
  readonly bridge: TarnwickIpcGlobal;
  /** Every invoke, in order, with its body as the shell read it (the event facility's own calls aside). */
  readonly calls: RecordedCall[];
  /** Every emit and emitTo made by the page, in order (`target` null for emit). */
  readonly emitted: RecordedEmit[];
  /** Adds or replaces a command handler. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Delivers an event from the shell to this page's listeners. */
  deliver(event: string, payload?: unknown): void;
  /** Number of live listeners for an event. */
  listenerCount(event: string): number;
  /** Serves the bodies of `facility` on the reserved path, to the page's own fetch. */
  serveBodies(facility: string, route: FakeBodyRoute): void;
  /** Removes the bridge from `window`, and the reserved path from the page's fetch. */
  uninstall(): void;
}

/** The secret the fake shell expects: a call without it is refused as the shell refuses it. */
export const TEST_LAUNCH_SECRET = 'test-launch-secret';

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

/** Where the bytes of a call go that follow its text: the whole body (member null), or a member. */
export interface FollowingBytes {
  member: string | null;
  /** The member is a list of byte numbers: the shell reads it as that list. */
  list: boolean;
  /** How many bytes the text said follow. */
  size: number;
}

/** A call as the shell reads it; `follows` when its bytes come after the text, as a raw body. */
export interface ReadCall {
  cmd: string;
  body: InvokeBody;
  follows?: FollowingBytes;
}

/** Puts the bytes that followed a call where its text said they go. */
export function withFollowingBytes(body: InvokeBody, follows: FollowingBytes, bytes: Uint8Array): InvokeBody {
  if (follows.member === null) return bytes;
  return { ...(body instanceof Uint8Array ? {} : body), [follows.member]: follows.list ? Array.from(bytes) : bytes };
}

/** One call as the shell reads it from the text the bindings post; null for a refused one. */
export function readCallText(text: string, secret: string): ReadCall | null {
  let message: Record<string, unknown>;
  try {
    message = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (message === null || typeof message !== 'object' || message.s !== secret) return null;
  if (typeof message.c !== 'string' || message.c === '') return null;
  if (typeof message.r === 'number') {
    const size = message.r;
    if (message.k === 'bytes') return { cmd: message.c, body: new Uint8Array(0), follows: { member: null, list: false, size } };
    const member = typeof message.yk === 'string' ? message.yk : typeof message.lk === 'string' ? message.lk : null;
    if (member === null) return null;
    return { cmd: message.c, body: (message.b ?? {}) as InvokeBody, follows: { member, list: typeof message.lk === 'string', size } };
  }
  if (message.k === 'bytes') return typeof message.y === 'string' ? { cmd: message.c, body: fromBase64(message.y) } : null;
  let body = message.b === undefined ? {} : (message.b as InvokeBody);
  if (typeof message.y === 'string' && typeof message.yk === 'string') {
    body = { ...(body ?? {}), [message.yk]: fromBase64(message.y) };
  }
  if (typeof message.l === 'string' && typeof message.lk === 'string') {
    body = { ...(body ?? {}), [message.lk]: Array.from(fromBase64(message.l)) };
  }
  return { cmd: message.c, body };
}

/** The reply text the shell sends for an answer (`ok`) or a rejection. */
export function replyText(ok: boolean, value: unknown): string {
  if (ok && value instanceof Uint8Array) return JSON.stringify({ ok: true, y: toBase64(value) });
  // The shell rejects with JSON values; a failing body rejects with its message.
  const sent = !ok && value instanceof Error ? value.message : value;
  return JSON.stringify({ ok, v: sent === undefined ? null : sent });
}

export interface FakeShell {
  /** Takes one call text as the native half posts it; resolves with the reply text. */
  post(text: string): Promise<string>;
  /** The bytes of calls that follow their text, on the reserved path (facility "call"). */
  readonly bodies: FakeBodyRoute;
  readonly emitted: RecordedEmit[];
  /** Event names of the listeners the page has registered, by event id. */
  readonly listeners: Map<number, string>;
}

/**
 * The shell's side of one window: reads each call, answers the event facility itself (listen,
 * unlisten, emit, emit_to) and hands every other call to `answer`.
 */
export function fakeShell(options: {
  windowLabel: string;
  secret?: string;
  answer: (cmd: string, body: InvokeBody) => unknown;
  deliver: (message: IpcEvent) => void;
  /** Origin of the addresses the bytes of a call are posted to; the shell's own by default. */
  bodyOrigin?: string;
}): FakeShell {
  const secret = options.secret ?? TEST_LAUNCH_SECRET;
  const listeners = new Map<number, string>();
  const emitted: RecordedEmit[] = [];
  let nextListener = 1;
  const member = (body: InvokeBody, key: string): unknown => (body instanceof Uint8Array ? undefined : body[key]);
  const toPage = (event: string, payload: unknown): void => {
    if ([...listeners.values()].includes(event)) options.deliver({ event, payload });
  };
  const events: Record<string, (body: InvokeBody) => unknown> = {
    'plugin:event|listen': (body) => {
      const id = nextListener++;
      listeners.set(id, String(member(body, 'event')));
      return id;
    },
    'plugin:event|unlisten': (body) => {
      listeners.delete(Number(member(body, 'eventId')));
      return null;
    },
    'plugin:event|emit': (body) => {
      const event = String(member(body, 'event'));
      emitted.push({ target: null, event, payload: member(body, 'payload') });
      toPage(event, member(body, 'payload'));
      return null;
    },
    'plugin:event|emit_to': (body) => {
      const event = String(member(body, 'event'));
      const target = String(member(body, 'target'));
      emitted.push({ target, event, payload: member(body, 'payload') });
      if (target === options.windowLabel) toPage(event, member(body, 'payload'));
      return null;
    },
  };
  const run = async (cmd: string, body: InvokeBody): Promise<string> => {
    try {
      const own = events[cmd];
      return replyText(true, await (own ? own(body) : options.answer(cmd, body)));
    } catch (reason) {
      return replyText(false, reason);
    }
  };
  // Calls whose bytes follow, each under its token until they come, with the pieces that came.
  const waiting = new Map<number, { token: string; call: ReadCall; pieces: Uint8Array[]; came: number }>();
  let nextWaiting = 1;
  return {
    emitted,
    listeners,
    async post(text) {
      const call = readCallText(text, secret);
      if (!call) throw 'the shell refused the message';
      if (call.follows) {
        const id = nextWaiting++;
        const token = bodyToken();
        waiting.set(id, { token, call, pieces: [], came: 0 });
        return replyText(true, bodyAddress('call', id, token, options.bodyOrigin));
      }
      return run(call.cmd, call.body);
    },
    bodies: {
      open: () => null,
      call(id, token, bytes) {
        const entry = waiting.get(id);
        const follows = entry?.call.follows;
        if (!entry || entry.token !== token || !follows || entry.came + bytes.length > follows.size) {
          waiting.delete(id);
          return null;
        }
        entry.pieces.push(bytes);
        entry.came += bytes.length;
        if (entry.came < follows.size) return MORE_PIECES;
        waiting.delete(id);
        const whole = new Uint8Array(follows.size);
        let at = 0;
        for (const piece of entry.pieces) {
          whole.set(piece, at);
          at += piece.length;
        }
        return run(entry.call.cmd, withFollowingBytes(entry.call.body, follows, whole));
      },
    },
  };
}

/** A piece of a call's bytes taken while more are still to come (the shell answers it 202). */
export const MORE_PIECES = 'more pieces';

/** What a fake serves on the shell's reserved body path to the page's own fetch. */
export interface FakeBodyRoute {
  /** The answer body of request `id` named by `token`, handed out once; null for anything else. */
  open(id: number, token: string, signal: AbortSignal | undefined): ReadableStream<Uint8Array> | null;
  /**
   * Takes `bytes` as the next piece of the bytes call `id` waits for: runs the call once they all
   * came and answers its reply text, answers MORE_PIECES before then; null when `token` names no
   * such call or the pieces run past its count.
   */
  call?(id: number, token: string, bytes: Uint8Array): Promise<string> | typeof MORE_PIECES | null;
}

/** What the shell keeps of each request's answer body: its token, and whether it was handed out. */
export interface BodyTicket {
  token: string;
  answerTaken: boolean;
}

/** Hands out the answer body of a ticket, with its token; once. */
export function claimAnswerBody(ticket: BodyTicket | undefined, token: string): boolean {
  if (!ticket || ticket.token !== token || ticket.answerTaken) return false;
  ticket.answerTaken = true;
  return true;
}

/** The shell's reserved path of bodies, under the page's origin. */
export const BODY_PATH_PREFIX = '/__tarnwick_ipc__/';
/** The origin of the shell's pages, where the body addresses point. */
export const APP_ORIGIN = 'tarnwick://app';

/** The address of one body, as the shell names it. */
export function bodyAddress(facility: string, id: number, token: string, origin = APP_ORIGIN): string {
  return `${origin}${BODY_PATH_PREFIX}${facility}/${id}/${token}`;
}

/** A fresh random token, as the shell makes one per request. */
export function bodyToken(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Reads a body address; null for any other URL. */
export function readBodyAddress(url: string, origin = APP_ORIGIN): { facility: string; id: number; token: string } | null {
  const prefix = origin + BODY_PATH_PREFIX;
  if (!url.startsWith(prefix)) return null;
  const match = /^([a-z_]+)\/(0|[1-9][0-9]*)\/([0-9a-f]+)$/.exec(url.slice(prefix.length));
  return match ? { facility: match[1] ?? '', id: Number(match[2]), token: match[3] ?? '' } : null;
}

/**
 * Answers a request of the reserved path as the shell's scheme does: GET streams an answer body
 * once, POST to a call's address brings the call its bytes; anything else is 404 with an empty body.
 */
export async function answerBodyRequest(
  route: FakeBodyRoute | undefined,
  address: { id: number; token: string },
  method: string,
  body: () => Promise<Uint8Array>,
  signal?: AbortSignal,
): Promise<Response> {
  const notFound = () => new Response(null, { status: 404 });
  if (!route) return notFound();
  if (method === 'POST' && route.call) {
    const reply = route.call(address.id, address.token, await body());
    if (reply === MORE_PIECES) return new Response(null, { status: 202 });
    return reply ? new Response(await reply, { status: 200, headers: { 'content-type': 'application/json' } }) : notFound();
  }
  if (method !== 'GET') return notFound();
  const stream = route.open(address.id, address.token, signal);
  return stream ? new Response(stream, { status: 200, headers: { 'content-type': 'application/octet-stream' } }) : notFound();
}

let installed: MockBridge | undefined;

/** Installs the bindings on `window.__TARNWICK_IPC__` against a fake shell and returns its controller. */
export function installMockBridge(options: MockBridgeOptions = {}): MockBridge {
  installed?.uninstall();
  const windowLabel = options.windowLabel ?? 'main';
  const commands = new Map<string, CommandHandler>(Object.entries(options.commands ?? {}));
  const calls: RecordedCall[] = [];
  // The page half is made first; the fake shell delivers events to it.
  let page: PageHalf | undefined;
  const shell = fakeShell({
    windowLabel,
    answer: async (cmd, body) => {
      calls.push({ cmd, body });
      const handler = commands.get(cmd);
      if (handler) return await handler(body, windowLabel);
      if (options.fallback) return await options.fallback(cmd, body);
      throw `Command ${cmd} not found`;
    },
    deliver: (message) => page?.api.__deliver(message),
  });
  // The page's own fetch reaches the reserved path of bodies; every other URL goes where it went.
  // Installed before the bindings, which take the page's fetch when they start.
  const routes = new Map<string, FakeBodyRoute>([['call', shell.bodies]]);
  const pageFetch = window.fetch;
  window.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const address = readBodyAddress(url);
    if (!address) return pageFetch.call(window, input, init);
    if (init?.signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    const body = async () => new Uint8Array(await new Response(init?.body ?? null).arrayBuffer());
    return answerBodyRequest(routes.get(address.facility), address, (init?.method ?? 'GET').toUpperCase(), body, init?.signal ?? undefined);
  }) as typeof window.fetch;
  const stopNative = installNativeHalf(TEST_LAUNCH_SECRET, (text) => shell.post(text));
  page = installPageHalf(windowLabel, { removable: true });
  const half = page;

  const mock: MockBridge = {
    bridge: half.api,
    calls,
    emitted: shell.emitted,
    handle: (cmd, handler) => void commands.set(cmd, handler),
    deliver: (event, payload) => half.api.__deliver({ event, payload }),
    listenerCount: (event) => [...shell.listeners.values()].filter((e) => e === event).length,
    serveBodies: (facility, route) => void routes.set(facility, route),
    uninstall: () => {
      half.uninstall();
      stopNative();
      window.fetch = pageFetch;
      if (installed === mock) installed = undefined;
    },
  };
  installed = mock;
  return mock;
}

// ----- Fakes of the facilities, on top of a mock bridge ------------------------------------

function objectBody(body: InvokeBody): Record<string, unknown> {
  return body instanceof Uint8Array ? {} : body;
}

function textArg(body: InvokeBody, key: string): string {
  const value = objectBody(body)[key];
  return typeof value === 'string' ? value : '';
}

const encoder = new TextEncoder();

function toBytes(chunk: string | Uint8Array): Uint8Array {
  return typeof chunk === 'string' ? encoder.encode(chunk) : chunk;
}

/** A request as the fake HTTP facility received it. */
export interface FakeHttpRequest {
  rid: number;
  method: string;
  url: string;
  headers: Array<[string, string]>;
  body: Uint8Array;
}

/** A body the test feeds while the page reads it. */
export interface FakeBodyStream {
  /** Makes `chunk` the answer of the next read (or of the one already waiting). */
  push(chunk: string | Uint8Array): void;
  /** Ends the body: reads answer empty from then on. */
  end(): void;
  /** Fails the body: the page's read then fails as the web view fails it ("Load failed"). */
  fail(text: string): void;
}

/** A scripted answer: the head, and the body as one text, a list of chunks or a stream. */
export interface FakeHttpAnswer {
  status?: number;
  statusText?: string;
  headers?: Array<[string, string]>;
  /** Final URL; the request's own by default. */
  url?: string;
  redirected?: boolean;
  body?: string | Uint8Array | Array<string | Uint8Array> | FakeBodyStream;
  /** Rejects `fetch_send` with this text, as a refused or unreachable URL does. */
  sendError?: string;
  /** Keeps `fetch_send` pending until the test resolves it (for aborts before the head). */
  holdHead?: boolean;
}

/** How the page ended a request early: a cancel call, or an answer body it stopped reading. */
export type FakeHttpCancel = { cmd: 'fetch_cancel' | 'fetch_cancel_body' | 'body_stopped'; rid: number };

export interface FakeHttp {
  readonly requests: FakeHttpRequest[];
  /** Every `fetch_cancel` and `fetch_cancel_body`, and every answer body the page stopped reading, in order. */
  readonly cancels: FakeHttpCancel[];
  /** Request ids the fake still holds (not yet ended, failed or cancelled). */
  live(): number[];
  /** A body stream to hand out in an answer. */
  stream(): FakeBodyStream;
  /** Lets a held head go. */
  releaseHead(rid: number): void;
}

interface StreamState extends FakeBodyStream {
  read(): Promise<Uint8Array>;
}

function makeStream(): StreamState {
  const queue: Uint8Array[] = [];
  let ended = false;
  let failure: string | null = null;
  let waiting: { resolve: (v: Uint8Array) => void; reject: (e: unknown) => void } | null = null;
  const settle = (): void => {
    if (!waiting) return;
    const next = queue.shift();
    const w = waiting;
    if (next) {
      waiting = null;
      w.resolve(next);
    } else if (failure !== null) {
      waiting = null;
      w.reject(failure);
    } else if (ended) {
      waiting = null;
      w.resolve(new Uint8Array(0));
    }
  };
  return {
    push(chunk) {
      queue.push(toBytes(chunk));
      settle();
    },
    end() {
      ended = true;
      settle();
    },
    fail(text) {
      failure = text;
      settle();
    },
    read() {
      return new Promise((resolve, reject) => {
        waiting = { resolve, reject };
        settle();
      });
    },
  };
}

/**
 * The web view's stream of an answer body read from the reserved path: chunks as they come, an
 * error for a body that does not end whole, and `stopped` when the page cancels or aborts.
 */
export function bodyReadable(
  next: () => Promise<Uint8Array | null>,
  stopped: () => void,
  signal?: AbortSignal,
): ReadableStream<Uint8Array> {
  let over = false;
  const stop = (): void => {
    if (over) return;
    over = true;
    stopped();
  };
  let controller: ReadableStreamDefaultController<Uint8Array> | undefined;
  signal?.addEventListener(
    'abort',
    () => {
      if (over) return;
      stop();
      controller?.error(new DOMException('The operation was aborted.', 'AbortError'));
    },
    { once: true },
  );
  return new ReadableStream<Uint8Array>(
    {
      start(c) {
        controller = c;
      },
      async pull(c) {
        let chunk: Uint8Array | null;
        try {
          chunk = await next();
        } catch {
          if (over) return;
          over = true;
          c.error(new TypeError('Load failed'));
          return;
        }
        if (over) return;
        if (chunk === null || chunk.length === 0) {
          over = true;
          c.close();
          return;
        }
        c.enqueue(chunk);
      },
      cancel() {
        stop();
      },
    },
    { highWaterMark: 0 },
  );
}

/**
 * Serves `plugin:http|*` from `serve` with the shell's protocol: ids with a body address, heads,
 * bodies streamed on the reserved path, cancellation, "unknown request {rid}" and "request cancelled".
 */
export function fakeHttp(
  mock: MockBridge,
  serve: (request: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>,
): FakeHttp {
  interface Held extends BodyTicket {
    request: FakeHttpRequest;
    body?: StreamState;
    head?: () => void;
    pending?: (reason: unknown) => void;
  }
  const held = new Map<number, Held>();
  const requests: FakeHttpRequest[] = [];
  const cancels: FakeHttpCancel[] = [];
  let nextRid = 1;
  const unknown = (rid: number): string => `unknown request ${rid}`;
  const ridOf = (body: InvokeBody): number => Number(objectBody(body).rid);

  mock.handle('plugin:http|fetch', (body) => {
    const args = objectBody(body);
    const raw = args.body;
    const request: FakeHttpRequest = {
      rid: nextRid++,
      method: textArg(body, 'method') || 'GET',
      url: textArg(body, 'url'),
      headers: Array.isArray(args.headers) ? (args.headers as Array<[string, string]>) : [],
      body: raw instanceof Uint8Array ? raw : new Uint8Array(0),
    };
    requests.push(request);
    const token = bodyToken();
    held.set(request.rid, { request, token, answerTaken: false });
    return { rid: request.rid, body: bodyAddress('http', request.rid, token) };
  });

  mock.serveBodies('http', {
    open(rid, token, signal) {
      const entry = held.get(rid);
      if (!entry?.body || !claimAnswerBody(entry, token)) return null;
      const source = entry.body;
      const cancelled = new Promise<never>((_resolve, reject) => (entry.pending = reject));
      cancelled.catch(() => undefined);
      return bodyReadable(
        async () => {
          try {
            const chunk = await Promise.race([source.read(), cancelled]);
            if (chunk.length === 0) held.delete(rid);
            return chunk;
          } catch (reason) {
            held.delete(rid);
            throw reason;
          }
        },
        () => {
          if (!held.delete(rid)) return;
          cancels.push({ cmd: 'body_stopped', rid });
        },
        signal,
      );
    },
  });

  mock.handle('plugin:http|fetch_send', async (body) => {
    const rid = ridOf(body);
    const entry = held.get(rid);
    if (!entry) throw unknown(rid);
    const answer = await serve(entry.request);
    if (answer.holdHead) {
      await new Promise<void>((resolve, reject) => {
        entry.head = resolve;
        entry.pending = reject;
      });
    }
    if (!held.has(rid)) throw 'request cancelled';
    if (answer.sendError !== undefined) {
      held.delete(rid);
      throw answer.sendError;
    }
    const stream = makeStream();
    const given = answer.body;
    if (given !== undefined && typeof given === 'object' && 'push' in given) {
      entry.body = given as StreamState;
    } else {
      const chunks = given === undefined ? [] : Array.isArray(given) ? given : [given];
      for (const chunk of chunks) if (toBytes(chunk).length > 0) stream.push(chunk);
      stream.end();
      entry.body = stream;
    }
    return {
      status: answer.status ?? 200,
      statusText: answer.statusText ?? 'OK',
      url: answer.url ?? entry.request.url,
      headers: answer.headers ?? [],
      rid,
      redirected: answer.redirected ?? false,
    };
  });

  // How far the page has read a streamed body: the fake streams without a bound.
  mock.handle('plugin:http|fetch_read_body', (body) => {
    if (!held.has(ridOf(body))) throw unknown(ridOf(body));
    return null;
  });

  for (const cmd of ['fetch_cancel', 'fetch_cancel_body'] as const) {
    mock.handle(`plugin:http|${cmd}`, (body) => {
      const rid = ridOf(body);
      cancels.push({ cmd, rid });
      const entry = held.get(rid);
      if (!entry) throw unknown(rid);
      held.delete(rid);
      entry.pending?.('request cancelled');
      return null;
    });
  }

  return {
    requests,
    cancels,
    live: () => [...held.keys()],
    stream: () => makeStream(),
    releaseHead: (rid) => held.get(rid)?.head?.(),
  };
}

type FakeNode = { kind: 'file'; bytes: Uint8Array; mtime: number } | { kind: 'dir'; mtime: number };

export interface FakeFs {
  /** Every path and what it holds, for assertions. */
  readonly nodes: Map<string, FakeNode>;
  /** Puts a file (and its folders) in the tree. */
  file(path: string, contents: string | Uint8Array): void;
  /** Puts a folder (and its parents) in the tree. */
  dir(path: string): void;
  /** A file's contents as text, or undefined. */
  text(path: string): string | undefined;
}

function parentOf(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}

/** An in-memory file tree behind `plugin:fs|*`, with the shell's error texts. */
export function fakeFs(mock: MockBridge, clock: () => number = () => Date.now()): FakeFs {
  const nodes = new Map<string, FakeNode>([['/', { kind: 'dir', mtime: clock() }]]);
  const missing = (operation: string, path: string): string =>
    `failed to ${operation} '${path}': No such file or directory`;
  const normal = (path: string): string => (path.length > 1 ? path.replace(/\/+$/, '') : path);
  const pathOf = (body: InvokeBody): string => {
    const path = textArg(body, 'path');
    if (!path.startsWith('/')) throw `invalid args \`path\`: expected a path`;
    return normal(path);
  };
  const dir = (path: string): void => {
    for (let at = normal(path); !nodes.has(at); at = parentOf(at)) nodes.set(at, { kind: 'dir', mtime: clock() });
  };
  const file = (path: string, contents: string | Uint8Array): void => {
    dir(parentOf(normal(path)));
    nodes.set(normal(path), { kind: 'file', bytes: toBytes(contents), mtime: clock() });
  };
  const children = (path: string): string[] =>
    [...nodes.keys()].filter((p) => p !== path && parentOf(p) === path);
  const write = (operation: string, path: string, bytes: Uint8Array): null => {
    if (nodes.get(parentOf(path))?.kind !== 'dir') throw missing(operation, path);
    if (nodes.get(path)?.kind === 'dir') throw `failed to ${operation} '${path}': Is a directory`;
    nodes.set(path, { kind: 'file', bytes, mtime: clock() });
    return null;
  };

  mock.handle('plugin:fs|exists', (body) => nodes.has(pathOf(body)));
  mock.handle('plugin:fs|stat', (body) => {
    const path = pathOf(body);
    const node = nodes.get(path);
    if (!node) throw missing('stat', path);
    return {
      isFile: node.kind === 'file',
      isDirectory: node.kind === 'dir',
      isSymlink: false,
      size: node.kind === 'file' ? node.bytes.length : 4096,
      mtime: node.mtime,
    };
  });
  mock.handle('plugin:fs|read_dir', (body) => {
    const path = pathOf(body);
    if (nodes.get(path)?.kind !== 'dir') throw missing('read directory', path);
    const entries = children(path).map((child) => ({
      name: child.slice(child.lastIndexOf('/') + 1),
      isFile: nodes.get(child)?.kind === 'file',
      isDirectory: nodes.get(child)?.kind === 'dir',
      isSymlink: false,
    }));
    return objectBody(body).compact === true ? writeCompactListing(entries) : entries;
  });
  const read = (operation: string, body: InvokeBody): Uint8Array => {
    const path = pathOf(body);
    const node = nodes.get(path);
    if (!node) throw missing(operation, path);
    if (node.kind === 'dir') throw `failed to ${operation} '${path}': Is a directory`;
    return node.bytes.slice();
  };
  mock.handle('plugin:fs|read_file', (body) => read('read', body));
  mock.handle('plugin:fs|read_text_file', (body) => new TextDecoder().decode(read('read', body)));
  mock.handle('plugin:fs|write_file', (body) => {
    const contents = objectBody(body).contents;
    if (!(contents instanceof Uint8Array)) throw 'invalid args `contents`: expected bytes';
    return write('write', pathOf(body), contents.slice());
  });
  mock.handle('plugin:fs|write_text_file', (body) => write('write', pathOf(body), toBytes(textArg(body, 'contents'))));
  mock.handle('plugin:fs|mkdir', (body) => {
    const path = pathOf(body);
    if (objectBody(body).recursive === true) {
      if (nodes.get(path)?.kind === 'file') throw `failed to create directory '${path}': File exists`;
      dir(path);
      return null;
    }
    if (nodes.has(path)) throw `failed to create directory '${path}': File exists`;
    if (nodes.get(parentOf(path))?.kind !== 'dir') throw missing('create directory', path);
    nodes.set(path, { kind: 'dir', mtime: clock() });
    return null;
  });
  mock.handle('plugin:fs|remove', (body) => {
    const path = pathOf(body);
    if (!nodes.has(path)) throw missing('remove', path);
    const inside = [...nodes.keys()].filter((p) => p.startsWith(`${path}/`));
    if (inside.length > 0 && objectBody(body).recursive !== true)
      throw `failed to remove '${path}': Directory not empty`;
    for (const p of [path, ...inside]) nodes.delete(p);
    return null;
  });

  return {
    nodes,
    file,
    dir,
    text: (path) => {
      const node = nodes.get(normal(path));
      return node?.kind === 'file' ? new TextDecoder().decode(node.bytes) : undefined;
    },
  };
}

export type DialogCommand = 'open' | 'save' | 'ask' | 'confirm' | 'message';

export interface FakeDialogs {
  /** Every dialog shown, with the body it was shown with. */
  readonly shown: Array<{ cmd: DialogCommand; body: Record<string, unknown> }>;
  /** Queues the user's answer to the next dialog of this kind. */
  answer(cmd: DialogCommand, value: unknown): void;
}

/**
 * Scripted answers for `plugin:dialog|*`. A dialog without a queued answer is
 * cancelled: null for open and save, false for ask and confirm.
 */
export function fakeDialogs(mock: MockBridge): FakeDialogs {
  const queues = new Map<DialogCommand, unknown[]>();
  const shown: FakeDialogs['shown'] = [];
  const fallback: Record<DialogCommand, unknown> = { open: null, save: null, ask: false, confirm: false, message: null };
  for (const cmd of Object.keys(fallback) as DialogCommand[]) {
    mock.handle(`plugin:dialog|${cmd}`, (body) => {
      shown.push({ cmd, body: objectBody(body) });
      const queue = queues.get(cmd) ?? [];
      return queue.length > 0 ? queue.shift() : fallback[cmd];
    });
  }
  return {
    shown,
    answer: (cmd, value) => {
      const queue = queues.get(cmd) ?? [];
      queue.push(value);
      queues.set(cmd, queue);
    },
  };
}

/** What the fake clipboard holds; set the members to stage a paste. */
export interface FakeClipboard {
  text: string;
  /** A PNG data URL, or null. */
  image: string | null;
  files: string[];
}

/** A clipboard behind `plugin:clipboard|*`. */
export function fakeClipboard(mock: MockBridge, initial: Partial<FakeClipboard> = {}): FakeClipboard {
  const state: FakeClipboard = { text: '', image: null, files: [], ...initial };
  mock.handle('plugin:clipboard|read_text', () => state.text);
  mock.handle('plugin:clipboard|write_text', (body) => {
    state.text = textArg(body, 'text');
    state.image = null;
    state.files = [];
    return null;
  });
  mock.handle('plugin:clipboard|has_image', () => state.image !== null);
  mock.handle('plugin:clipboard|read_image_base64', () => state.image);
  mock.handle('plugin:clipboard|has_files', () => state.files.length > 0);
  mock.handle('plugin:clipboard|read_files', () => [...state.files]);
  return state;
}

export interface FakeDesktop {
  /** Notifications shown, in order. */
  readonly notifications: Array<{ title: string; body: string }>;
  /** URLs handed to the default handler, in order. */
  readonly opened: string[];
  /** Window operations asked for, in order ("close", "start_dragging", ...). */
  readonly windowCalls: string[];
  /** When set, `notify` rejects with this text (no notification server). */
  notificationError: string | null;
}

/**
 * Notifications, the opener and the window operations, with the shell's refusals:
 * the opener refuses what lies outside its scope, and only "about" may show, hide,
 * close and focus itself.
 */
export function fakeDesktop(mock: MockBridge): FakeDesktop {
  const state: FakeDesktop = { notifications: [], opened: [], windowCalls: [], notificationError: null };
  mock.handle('plugin:notification|is_permission_granted', () => true);
  mock.handle('plugin:notification|request_permission', () => 'granted');
  mock.handle('plugin:notification|permission_state', () => 'granted');
  mock.handle('plugin:notification|notify', (body) => {
    if (state.notificationError !== null) throw state.notificationError;
    state.notifications.push({ title: textArg(body, 'title'), body: textArg(body, 'body') });
    return null;
  });
  mock.handle('plugin:opener|open_url', (body, label) => {
    const url = textArg(body, 'url');
    if (!/^(mailto|tel|https?):/i.test(url))
      throw `plugin:opener|open_url not allowed on window ${label}: ${url} is outside its scope`;
    state.opened.push(url);
    return null;
  });
  const aboutOnly = new Set(['close', 'hide', 'show', 'set_focus']);
  for (const cmd of ['close', 'hide', 'show', 'set_focus', 'start_dragging', 'request_user_attention']) {
    mock.handle(`plugin:window|${cmd}`, (_body, label) => {
      if (aboutOnly.has(cmd) !== (label === 'about')) throw `plugin:window|${cmd} not allowed on window ${label}`;
      state.windowCalls.push(cmd);
      return null;
    });
  }
  return state;
}
