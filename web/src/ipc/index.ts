// Page bindings to the shell. Each facility lives in its own file; add new ones
// as a line below.
export { invoke, currentWindowLabel, byteList } from './core';
export type { ByteList, IpcEvent, InvokeBody, UnlistenFn, TarnwickIpcGlobal } from './core';
export { listen, emit, emitTo } from './events';
export * as app from './app';
export { log, LogLevel } from './log';
export * as http from './http';
export * as fs from './fs';
export * as dialog from './dialog';
export * as clipboard from './clipboard';
export * as notification from './notification';
export * as opener from './opener';
export * as appWindow from './window';
