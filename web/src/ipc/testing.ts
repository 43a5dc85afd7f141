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
