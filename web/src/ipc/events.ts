import { bridge, type IpcEvent, type UnlistenFn } from './core';

/** Listens for an event sent to this window; resolves with the function that stops it. */
export function listen<T = unknown>(event: string, handler: (e: IpcEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen(event, (e) => handler(e as IpcEvent<T>));
}

/** Sends an event to the listeners of every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

/** Sends an event to the listeners of the window with this label only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return bridge().emitTo(label, event, payload);
}
