// A stand-in for the shell's injected bridge, with the same surface, for unit
// tests and page tests that run outside the shell.
import type { InvokeBody, IpcEvent, TarnwickIpcGlobal, UnlistenFn } from './core';

/** Answers one command; a thrown or rejected value becomes the call's rejection unchanged. */
export type CommandHandler = (body: InvokeBody, windowLabel: string) => unknown;

export interface MockBridgeOptions {
  windowLabel?: string;
  commands?: Record<string, CommandHandler>;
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
  /** Every invoke, in order. */
  readonly calls: RecordedCall[];
  /** Every emit and emitTo made by the page, in order (`target` null for emit). */
  readonly emitted: RecordedEmit[];
  /** Adds or replaces a command handler. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Delivers an event from the shell to this page's listeners. */
  deliver(event: string, payload?: unknown): void;
  /** Number of live listeners for an event. */
  listenerCount(event: string): number;
  /** Removes the bridge from `window`. */
  uninstall(): void;
}

/** Installs a mock bridge on `window.__TARNWICK_IPC__` and returns its controller. */
export function installMockBridge(options: MockBridgeOptions = {}): MockBridge {
  const windowLabel = options.windowLabel ?? 'main';
  const commands = new Map<string, CommandHandler>(Object.entries(options.commands ?? {}));
  const listeners = new Map<string, Set<(e: IpcEvent) => void>>();
  const calls: RecordedCall[] = [];
  const emitted: RecordedEmit[] = [];

  const deliver = (event: string, payload?: unknown): void => {
    // Copy first: a handler may unlisten while we iterate.
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };

  const bridge: TarnwickIpcGlobal = {
    windowLabel,
    async invoke(cmd, body) {
      calls.push({ cmd, body });
      const handler = commands.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return await handler(body, windowLabel);
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // Wrap so the same handler registered twice gets two independent registrations.
      const registration = (e: IpcEvent): void => handler(e);
      set.add(registration);
      const unlisten: UnlistenFn = async () => {
        set.delete(registration);
      };
      return unlisten;
    },
    async emit(event, payload) {
      emitted.push({ target: null, event, payload });
      deliver(event, payload);
    },
    async emitTo(label, event, payload) {
      emitted.push({ target: label, event, payload });
      if (label === windowLabel) deliver(event, payload);
    },
  };

  window.__TARNWICK_IPC__ = bridge;

  return {
    bridge,
    calls,
    emitted,
    handle: (cmd, handler) => void commands.set(cmd, handler),
    deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall: () => {
      if (window.__TARNWICK_IPC__ === bridge) delete window.__TARNWICK_IPC__;
    },
  };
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
  /** Fails the pending and later reads with the shell's `text`. */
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

export interface FakeHttp {
  readonly requests: FakeHttpRequest[];
  /** Every `fetch_cancel` and `fetch_cancel_body`, in order. */
  readonly cancels: Array<{ cmd: 'fetch_cancel' | 'fetch_cancel_body'; rid: number }>;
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
 * Serves `plugin:http|*` from `serve` with the shell's protocol: ids, heads, bodies read
 * chunk by chunk, cancellation, "unknown request {rid}" and "request cancelled".
 */
export function fakeHttp(
  mock: MockBridge,
  serve: (request: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>,
): FakeHttp {
  interface Held {
    request: FakeHttpRequest;
    body?: StreamState;
    head?: () => void;
    pending?: (reason: unknown) => void;
  }
  const held = new Map<number, Held>();
  const requests: FakeHttpRequest[] = [];
  const cancels: FakeHttp['cancels'] = [];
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
    held.set(request.rid, { request });
    return { rid: request.rid };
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

  mock.handle('plugin:http|fetch_read_body', async (body) => {
    const rid = ridOf(body);
    const entry = held.get(rid);
    if (!entry?.body) throw unknown(rid);
    const source = entry.body;
    const cancelled = new Promise<never>((_resolve, reject) => (entry.pending = reject));
    try {
      const chunk = await Promise.race([source.read(), cancelled]);
      if (chunk.length === 0) held.delete(rid);
      return chunk;
    } catch (reason) {
      held.delete(rid);
      throw reason;
    }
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
    return children(path).map((child) => ({
      name: child.slice(child.lastIndexOf('/') + 1),
      isFile: nodes.get(child)?.kind === 'file',
      isDirectory: nodes.get(child)?.kind === 'dir',
      isSymlink: false,
    }));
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
