// Page bindings to the shell. Each facility lives in its own file; add new ones
// as a line below.
export { invoke, currentWindowLabel } from './core';
export type { IpcEvent, InvokeBody, UnlistenFn, TarnwickIpcGlobal } from './core';
export { listen, emit, emitTo } from './events';
export * as app from './app';
export { log, LogLevel } from './log';
