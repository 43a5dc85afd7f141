/** An event as it reaches a page listener. */
export interface IpcEvent<T = unknown> {
  event: string;
  payload: T;
}

/**
 * Marks bytes given for an argument that the command reads as a list of byte numbers: they cross
 * as bytes, and the shell reads them as that list. A symbol of the global registry, so that the
 * bindings the shell injects see the same one.
 */
export const BYTE_LIST: unique symbol = Symbol.for('tarnwick.ipc.byteList');

/** Bytes for a byte-list argument (see `byteList`). */
export interface ByteList {
  readonly [BYTE_LIST]: Uint8Array;
}

/** `bytes` as the value of an argument that the command reads as a list of byte numbers. */
export function byteList(bytes: Uint8Array): ByteList {
  return Object.freeze({ [BYTE_LIST]: bytes });
}

/** Body of a command call: a plain object with camelCase keys, or raw bytes. */
export type InvokeBody = Record<string, unknown> | Uint8Array;

/** Stops a listener; resolves once the shell has dropped it. */
export type UnlistenFn = () => Promise<void>;

/** The object the shell injects into the top frame of its own pages. */
export interface TarnwickIpcGlobal {
  windowLabel: string;
  invoke(cmd: string, body: InvokeBody): Promise<unknown>;
  listen(event: string, handler: (e: IpcEvent) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __TARNWICK_IPC__?: TarnwickIpcGlobal;
  }
}

/** The injected bridge; the only place that reads the global. */
export function bridge(): TarnwickIpcGlobal {
  const found = window.__TARNWICK_IPC__;
  if (!found) {
    throw new Error('IPC bridge unavailable: the page is not running inside the Tarnwick shell');
  }
  return found;
}

/**
 * Calls a shell command or facility. The promise rejects with the shell's value
 * as it came (an error text stays a string), so callers can show it unchanged.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeBody = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

/** Label of the window this page runs in ("main" or "about"). */
export function currentWindowLabel(): string {
  return bridge().windowLabel;
}
