// The page bindings to the shell, in two halves that meet through events on the top document.
//
// The page half runs in the page's own world. It defines `window.__TARNWICK_IPC__`, turns each
// call into plain data and settles the call's promise from the reply.
//
// The native half runs where the page's scripts cannot reach: in the shell, an isolated script
// world of the top frame, the only world that sees the message handler. It alone holds the
// launch secret, wraps each call into the text the shell reads, posts it and hands the reply
// text back. The secret is never put on an object of the page, never passed through the page's
// built-ins, and the events carry nothing of it.
//
// Bytes of more than a message's worth do not travel in the call text at all: the call says they
// follow, the shell answers an address of its scheme, and the native half posts the bytes there as
// the raw bodies of requests, a piece a request, one after another; the response to the last is
// the call's reply. The native half takes each piece from the page half as it posts it, so no
// copy of the whole crosses between the worlds and no request holds more than a piece. Only the
// native half ever sees such an address: no page script can post a body of its own making (a
// blob, a form) to the shell.
//
// The shell injects this file into both worlds (see `startInShell`); tests run both halves in one
// world against a fake shell (testing.ts).
import { facilityCommandName } from './commands';
import { BYTE_LIST, type IpcEvent, type InvokeBody, type TarnwickIpcGlobal, type UnlistenFn } from './core';

/** A call on its way from the page half to the native half. */
interface CallDetail {
  id: number;
  /** The command. */
  c: string;
  /** "bytes" when the whole body is bytes (then in `y`), else "json". */
  k: 'json' | 'bytes';
  b?: unknown;
  /** Bytes as Base64: the whole body, or the member named `yk`. */
  y?: string;
  yk?: string;
  /** A long list of byte numbers, member `lk` of the body, as Base64; the shell reads it back as that list. */
  l?: string;
  lk?: string;
  /** The bytes, named by `yk`, `lk` or kind "bytes", that the native half posts as the raw body of requests. */
  f?: Uint8Array;
  /** Instead of `f`: how many such bytes the page half holds, handed over piece by piece. */
  p?: number;
}

/** A reply on its way back: the shell's reply text, or why the call could not be posted. */
interface ReplyDetail {
  id: number;
  text?: string;
  failure?: string;
}

const CALL_EVENT = 'tarnwick-ipc-call';
/** The length from which a list of byte numbers travels as Base64. */
const BYTE_LIST_MIN = 4096;
/** Bytes up to this length travel in the call text; longer ones follow as a raw body. */
export const MESSAGE_BYTES_LIMIT = 64 * 1024;
const REPLY_EVENT = 'tarnwick-ipc-reply';
/** The native half asks for a piece of a call's bytes (`id`, `at`, `size`); the page half hands it over at once. */
const PIECE_EVENT = 'tarnwick-ipc-piece';
const BYTES_EVENT = 'tarnwick-ipc-bytes';
/**
 * The most bytes one request to the shell carries. Each piece's copies (across the worlds, into the
 * request, to the shell) are small enough for their memory to be used again by the next, where a
 * whole body of many megabytes takes fresh pages for every copy.
 */
export const PIECE_BYTES = 4 * 1024 * 1024;

/** The bridge object as the shell injects it: the page's surface, and how events reach it. */
export interface PageBridge extends TarnwickIpcGlobal {
  /** Hands an event from the shell to this page's listeners of it. */
  __deliver(message: IpcEvent): void;
}

export interface PageHalf {
  readonly api: PageBridge;
  /** Takes the bridge off the page again (tests only: in the shell it stays for the page's life). */
  uninstall(): void;
}

// The built-ins each half uses, taken when the half starts, before any page script can replace them.
// Nor does a half read a member that an object may lack: the lookup would go on to a prototype
// the page may have hooked (a getter there can throw, and the call would never settle).
function builtins() {
  const apply = Reflect.apply;
  const eventTarget = EventTarget.prototype;
  const hasOwn = Object.prototype.hasOwnProperty;
  const create = Object.create;
  const assign = Object.assign;
  const detailGetter = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail')?.get;
  return {
    apply,
    parse: JSON.parse,
    stringify: JSON.stringify,
    defineProperty: Object.defineProperty,
    freeze: Object.freeze,
    keys: Object.keys,
    isView: ArrayBuffer.isView,
    isArray: Array.isArray,
    CustomEventCtor: CustomEvent,
    Uint8ArrayCtor: Uint8Array,
    ArrayBufferCtor: ArrayBuffer,
    slice: Uint8Array.prototype.slice,
    subarray: Uint8Array.prototype.subarray,
    min: Math.min,
    PromiseCtor: Promise,
    fromCharCode: String.fromCharCode,
    btoa,
    atob,
    fetch: window.fetch,
    responseText: Response.prototype.text,
    byteListMark: BYTE_LIST,
    listen: (target: EventTarget, type: string, handler: (event: Event) => void) =>
      apply(eventTarget.addEventListener, target, [type, handler]),
    unlisten: (target: EventTarget, type: string, handler: (event: Event) => void) =>
      apply(eventTarget.removeEventListener, target, [type, handler]),
    dispatch: (target: EventTarget, event: Event) => apply(eventTarget.dispatchEvent, target, [event]) as boolean,
    /** The member `key` that `value` holds itself, else undefined. */
    own: (value: unknown, key: string): unknown =>
      value !== null && typeof value === 'object' && apply(hasOwn, value, [key]) ? (value as Record<string, unknown>)[key] : undefined,
    /** A table that inherits nothing, for records kept by number or name. */
    table: <T>(): Record<string, T> => create(null) as Record<string, T>,
    /** Options for a built-in with nothing inherited for it to read. */
    bare: <T extends object>(fields: T): T => assign(create(null) as T, fields),
    detailOf: (event: Event): unknown => (detailGetter ? apply(detailGetter, event, []) : (event as CustomEvent).detail),
  };
}

/**
 * Puts the page half on `window.__TARNWICK_IPC__` for the window `windowLabel`. Calls travel as
 * events on `document` to the native half.
 */
export function installPageHalf(windowLabel: string, options: { removable?: boolean } = {}): PageHalf {
  const b = builtins();
  const U8 = b.Uint8ArrayCtor;
  // Calls waiting for their reply, by id.
  const pending = b.table<{ resolve: (value: unknown) => void; reject: (reason: unknown) => void }>();
  const listeners = b.table<{ event: string; callback: (e: IpcEvent) => void }>();
  // The bytes of calls that follow them, by call id, until the call settles.
  const following = b.table<Uint8Array>();
  let nextCall = 1;
  let nextHandler = 1;

  const bytesOf = (value: unknown): Uint8Array | null => {
    if (value instanceof U8) return value;
    if (value instanceof b.ArrayBufferCtor) return new U8(value);
    if (b.isView(value)) return new U8(value.buffer, value.byteOffset, value.byteLength);
    return null;
  };

  // A list of byte numbers as long as a file's content is many times faster as Base64 than as
  // JSON, both here and where the shell reads it; short lists are not worth the look. Bytes marked
  // as a byte list (`byteList`) are one at any length.
  const byteListOf = (value: unknown): Uint8Array | null => {
    if (value !== null && typeof value === 'object' && !b.isArray(value)) {
      const marked = (value as Record<symbol, unknown>)[b.byteListMark];
      return marked instanceof U8 ? marked : null;
    }
    if (!b.isArray(value) || value.length < BYTE_LIST_MIN) return null;
    const bytes = new U8(value.length);
    for (let i = 0; i < value.length; i++) {
      const item: unknown = value[i];
      if (typeof item !== 'number' || !(item >= 0 && item <= 255) || (item | 0) !== item) return null;
      bytes[i] = item;
    }
    return bytes;
  };

  // The engine's own Base64 conversions when it has them: the loops are many times slower.
  const toBase64 = (bytes: Uint8Array): string => {
    const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
    if (typeof native === 'function') return b.apply(native, bytes, []) as string;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += b.apply(b.fromCharCode, null, bytes.subarray(i, i + 0x8000) as unknown as number[]) as string;
    }
    return b.btoa(text);
  };
  const fromBase64 = (encoded: string): Uint8Array => {
    const native = (U8 as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
    if (typeof native === 'function') return b.apply(native, U8, [encoded]) as Uint8Array;
    const text = b.atob(encoded);
    const bytes = new U8(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };

  // A reactive store's records are proxies, which no channel carries: bodies travel as a plain-data copy.
  const plain = (value: unknown): unknown =>
    value === null || typeof value !== 'object' ? value : b.parse(b.stringify(value));

  // Bytes that follow stay here; the native half takes them a piece at a time.
  const follow = (id: number, bytes: Uint8Array): { p: number } => {
    following[id] = bytes;
    return { p: bytes.length };
  };

  // The call as it crosses to the native half, with the bytes that follow it, if any.
  const callDetail = (id: number, cmd: string, body: unknown): CallDetail => {
    const payload = body === undefined ? {} : body;
    const whole = bytesOf(payload);
    if (whole && whole.length > MESSAGE_BYTES_LIMIT) return { id, c: String(cmd), k: 'bytes', ...follow(id, whole) };
    if (whole) return { id, c: String(cmd), k: 'bytes', y: toBase64(whole) };
    if (payload !== null && typeof payload === 'object' && !b.isArray(payload)) {
      // One member of bytes, or one long list of byte numbers, travels beside the body; the rest as JSON.
      const members = payload as Record<string, unknown>;
      for (const key of b.keys(members)) {
        const bytes = bytesOf(members[key]);
        const list = bytes ? null : byteListOf(members[key]);
        if (!bytes && !list) continue;
        const rest: Record<string, unknown> = {};
        for (const other of b.keys(members)) {
          if (other !== key) b.defineProperty(rest, other, { value: members[other], enumerable: true });
        }
        const given = (bytes ?? list)!;
        const named: Pick<CallDetail, 'yk' | 'lk'> = bytes ? { yk: key } : { lk: key };
        const detail: CallDetail = { id, c: String(cmd), k: 'json', b: plain(rest), ...named };
        if (given.length > MESSAGE_BYTES_LIMIT) return { ...detail, ...follow(id, given) };
        return bytes ? { ...detail, y: toBase64(given) } : { ...detail, l: toBase64(given) };
      }
    }
    return { id, c: String(cmd), k: 'json', b: plain(payload) };
  };

  // The shell's reply text: the answer, or the rejection.
  const readReply = (text: string): { ok: boolean; value: unknown } => {
    let reply: unknown;
    try {
      reply = b.parse(text);
    } catch {
      return { ok: false, value: 'the shell answered something unreadable' };
    }
    const ok = b.own(reply, 'ok') === true;
    const bytes = b.own(reply, 'y');
    if (ok && typeof bytes === 'string') return { ok: true, value: fromBase64(bytes) };
    return { ok, value: b.own(reply, 'v') };
  };

  const onReply = (event: Event): void => {
    const detail = b.detailOf(event);
    const id = b.own(detail, 'id');
    if (typeof id !== 'number') return;
    const entry = pending[id];
    if (!entry) return;
    delete pending[id];
    delete following[id];
    const text = b.own(detail, 'text');
    if (typeof text !== 'string') {
      entry.reject(b.own(detail, 'failure') ?? 'the shell did not answer');
      return;
    }
    const reply = readReply(text);
    if (!reply.ok) entry.reject(reply.value);
    else entry.resolve(reply.value);
  };
  b.listen(document, REPLY_EVENT, onReply);

  // A piece of a call's bytes, as a copy of its own: a view of part of the buffer would take the
  // whole buffer along across the worlds.
  const onPiece = (event: Event): void => {
    const detail = b.detailOf(event);
    const id = b.own(detail, 'id');
    const at = b.own(detail, 'at');
    const size = b.own(detail, 'size');
    const bytes = typeof id === 'number' ? following[id] : undefined;
    if (!bytes || typeof at !== 'number' || typeof size !== 'number') return;
    const piece = b.apply(b.slice, bytes, [at, at + size]) as Uint8Array;
    b.dispatch(document, new b.CustomEventCtor(BYTES_EVENT, b.bare<CustomEventInit>({ detail: { id, bytes: piece } })));
  };
  b.listen(document, PIECE_EVENT, onPiece);

  const invoke = (cmd: string, body?: InvokeBody): Promise<unknown> =>
    new b.PromiseCtor((resolve, reject) => {
      const id = nextCall++;
      let detail: CallDetail;
      try {
        detail = callDetail(id, cmd, body);
      } catch (error) {
        reject(error);
        return;
      }
      pending[id] = { resolve, reject };
      b.dispatch(document, new b.CustomEventCtor(CALL_EVENT, b.bare<CustomEventInit>({ detail })));
    });

  const listen = async (event: string, callback: (e: IpcEvent) => void): Promise<UnlistenFn> => {
    const handler = nextHandler++;
    const eventId = await invoke(facilityCommandName('event', 'listen'), { event, handler });
    listeners[handler] = { event, callback };
    return async () => {
      delete listeners[handler];
      await invoke(facilityCommandName('event', 'unlisten'), { event, eventId });
    };
  };

  const api: PageBridge = {
    windowLabel,
    invoke,
    listen,
    emit: async (event, payload) => {
      await invoke(facilityCommandName('event', 'emit'), { event, payload: payload === undefined ? null : payload });
    },
    emitTo: async (target, event, payload) => {
      await invoke(facilityCommandName('event', 'emit_to'), { target, event, payload: payload === undefined ? null : payload });
    },
    __deliver: (message) => {
      for (const handler in listeners) {
        const entry = listeners[handler]!;
        if (entry.event !== message.event) continue;
        try {
          entry.callback({ event: message.event, payload: message.payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  b.freeze(api);
  const removable = options.removable === true;
  b.defineProperty(window, '__TARNWICK_IPC__', { value: api, writable: false, configurable: removable });
  return {
    api,
    uninstall() {
      b.unlisten(document, REPLY_EVENT, onReply);
      b.unlisten(document, PIECE_EVENT, onPiece);
      if (removable && window.__TARNWICK_IPC__ === api) delete window.__TARNWICK_IPC__;
    },
  };
}

/** Posts one call text to the shell; resolves with the reply text. */
export type PostToShell = (text: string) => Promise<unknown>;

/**
 * Starts the native half: takes the page half's calls from `document`, posts each with the launch
 * `secret` through `post`, and hands the reply text back. Returns the function that stops it.
 */
export function installNativeHalf(secret: string, post: PostToShell): () => void {
  const b = builtins();
  const reply = (detail: ReplyDetail): void => {
    b.dispatch(document, new b.CustomEventCtor(REPLY_EVENT, b.bare<CustomEventInit>({ detail })));
  };
  // The piece of `size` bytes at `at` of call `id`'s bytes, from the page half; null when it handed
  // over none of that size.
  const pieceOf = (id: number, at: number, size: number): Uint8Array | null => {
    let piece: unknown = null;
    const take = (event: Event): void => {
      const detail = b.detailOf(event);
      if (b.own(detail, 'id') === id) piece = b.own(detail, 'bytes');
    };
    b.listen(document, BYTES_EVENT, take);
    b.dispatch(document, new b.CustomEventCtor(PIECE_EVENT, b.bare<CustomEventInit>({ detail: { id, at, size } })));
    b.unlisten(document, BYTES_EVENT, take);
    return piece instanceof b.Uint8ArrayCtor && piece.length === size ? piece : null;
  };

  // Posts the `count` bytes of a call to the address the shell answered for them, a piece a
  // request, each once the shell took the one before (it answers 202 while bytes are still to
  // come); the response to the last is the call's reply. A refusal of the message is the call's
  // reply as it stands.
  const sendFollowing = async (answer: string, count: number, piece: (at: number, size: number) => Uint8Array | null): Promise<ReplyDetail> => {
    let address: unknown;
    try {
      const parsed: unknown = b.parse(answer);
      if (b.own(parsed, 'ok') !== true) return { id: 0, text: answer };
      address = b.own(parsed, 'v');
    } catch {
      return { id: 0, text: answer };
    }
    if (typeof address !== 'string') return { id: 0, failure: 'the shell gave no address for the bytes' };
    for (let at = 0; ; ) {
      const size = b.min(PIECE_BYTES, count - at);
      const bytes = piece(at, size);
      if (!bytes) return { id: 0, failure: 'the bytes of the call were not handed over' };
      const response = (await b.apply(b.fetch, window, [address, b.bare({ method: 'POST', body: bytes })])) as Response;
      at += size;
      if (response.status === 202 && at < count) continue;
      if (!response.ok || response.status === 202) return { id: 0, failure: 'the shell took no bytes for the call' };
      return { id: 0, text: (await b.apply(b.responseText, response, [])) as string };
    }
  };

  const onCall = (event: Event): void => {
    const call = b.detailOf(event);
    const id = b.own(call, 'id');
    if (typeof id !== 'number') return;
    // Only bytes of this world's own kind are posted: anything else (a blob, a form, a stream)
    // never reaches the shell's reader of request bodies.
    const given = b.own(call, 'f');
    if (given !== undefined && !(given instanceof b.Uint8ArrayCtor)) {
      reply({ id, failure: 'the bytes of a call must be a Uint8Array' });
      return;
    }
    // Bytes the page half holds: taken from it piece by piece, as many as it said, or none.
    const held = b.own(call, 'p');
    const count = given ? given.length : typeof held === 'number' && held >= 0 && held <= Number.MAX_SAFE_INTEGER && held % 1 === 0 ? held : undefined;
    const piece = given
      ? (at: number, size: number) => b.apply(b.subarray, given, [at, at + size]) as Uint8Array
      : (at: number, size: number) => pieceOf(id, at, size);
    const k = b.own(call, 'k');
    const body = b.own(call, 'b');
    const y = b.own(call, 'y');
    const yk = b.own(call, 'yk');
    const l = b.own(call, 'l');
    const lk = b.own(call, 'lk');
    // Built as a literal: no property of it is assigned through a prototype.
    const envelope = {
      s: secret,
      c: String(b.own(call, 'c')),
      k: k === 'bytes' ? 'bytes' : 'json',
      ...(k === 'bytes' ? {} : { b: body === undefined ? {} : body }),
      ...(typeof y === 'string' ? { y } : {}),
      ...(typeof yk === 'string' ? { yk } : {}),
      ...(typeof l === 'string' ? { l } : {}),
      ...(typeof lk === 'string' ? { lk } : {}),
      ...(count !== undefined ? { r: count } : {}),
    };
    let text: string;
    try {
      text = b.stringify(envelope);
    } catch (error) {
      reply({ id, failure: String(error) });
      return;
    }
    b.PromiseCtor.resolve(post(text))
      .then((answer) => (count !== undefined ? sendFollowing(String(answer), count, piece) : { id, text: String(answer) }))
      .then(
        (answered) => reply({ ...answered, id }),
        (error: unknown) => reply({ id, failure: String(error) }),
      );
  };
  b.listen(document, CALL_EVENT, onCall);
  return () => b.unlisten(document, CALL_EVENT, onCall);
}

/** What the shell puts into each world: the page half with its window's label, or the native half with the secret. */
export type ShellStart = { half: 'page'; windowLabel: string } | { half: 'native'; secret: string };

/** The entry of the injected script. Only a top frame gets a half, and only once. */
export function startInShell(start: ShellStart): void {
  if (window !== window.top) return;
  if (start.half === 'page') {
    if (window.__TARNWICK_IPC__) return;
    installPageHalf(start.windowLabel);
    return;
  }
  const handlers = (window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(x: unknown): unknown }> } })
    .webkit?.messageHandlers;
  const handler = handlers?.ipc;
  if (!handler) return;
  const postMessage = handler.postMessage;
  installNativeHalf(start.secret, (text) => Promise.resolve(Reflect.apply(postMessage, handler, [text])));
}
