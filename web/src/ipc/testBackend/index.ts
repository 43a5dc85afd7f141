// One test back end for the shell's side of the bridge: command handlers per
// area (defaults for every command the front end uses, overridable per test),
// a record of every call and every forwarded log line, and an in-memory
// configuration record. Vitest installs it as the page's bridge; the page
// harness runs it in Node behind a browser binding.
import type { AppConfig, SystemInfo } from '../../api/types';
import type { CommandName } from '../commands';
import type { InvokeBody } from '../core';
import type { RecordedCall } from '../testing';
import { APP_ORIGIN, installMockBridge, type FakeBodyRoute, type MockBridge } from '../testing';
import { clipboardHandlers } from './clipboard';
import { configHandlers } from './config';
import {
  defaultAppConfig,
  defaultSystemInfo,
  type BackendContext,
  type BackendHandler,
  type BackendState,
  type DialogKind,
  type HandlerTable,
  type HttpScript,
  type LogRecord,
} from './context';
import { diagnosticsHandlers } from './diagnostics';
import { dialogHandlers } from './dialog';
import { engineHandlers } from './engine';
import { fsHandlers } from './fs';
import { httpFacility } from './http';
import { logHandlers } from './log';
import { openerHandlers } from './opener';
import { relayHandlers } from './relay';
import { emptySkillsState, skillsHandlers } from './skills';
import { systemHandlers } from './system';

export type { BackendHandler, ClipboardState, DialogKind, HttpScript, LogRecord, ScriptedAnswer, ScriptedRequest } from './context';
export { defaultAppConfig, defaultSystemInfo } from './context';

export interface TestBackendOptions {
  /** The stored configuration record; null for none yet (a first start). */
  config?: Partial<AppConfig> | null;
  systemInfo?: SystemInfo;
  serverUrl?: string | null;
  lastRunAbnormal?: boolean;
  /** Per-test handlers that replace the defaults. */
  handlers?: HandlerTable;
  /** Hosts besides 127.0.0.1 that HTTP requests may reach. */
  allowHosts?: string[];
  /** "host:port" the HTTP facility reaches instead of another, as the page's browser maps them. */
  hostRules?: Record<string, string>;
  /** Scripted HTTP answers instead of real requests. */
  http?: HttpScript;
  /** The folder the file commands may reach; the app data folder lies inside it. Without it only read_file and stat answer. */
  fsRoot?: string;
  /** Origin of the body addresses; the shell's own by default (served by the mock bridge's fetch). */
  bodyOrigin?: string;
  /** The base URL `start_vnc_proxy` answers; without it the command fails. */
  relayBaseUrl?: string;
}

export interface TestBackend {
  readonly state: BackendState;
  /** Every call, in order, with its arguments. */
  readonly calls: RecordedCall[];
  /** Every forwarded log line, in order. */
  readonly logs: LogRecord[];
  /** Answers a call as the shell would: resolves with the value or rejects with the handler's value. */
  invoke(cmd: string, body: InvokeBody): Promise<unknown>;
  /** Adds or replaces a handler. */
  handle(cmd: CommandName, handler: BackendHandler): void;
  /** Command names called so far, in order. */
  commandNames(): string[];
  /** Queues the user's answer to the next dialog of this kind. */
  answerDialog(kind: DialogKind, value: unknown): void;
  /** The HTTP bodies on the reserved path, for whatever serves it to the page. */
  readonly bodies: FakeBodyRoute;
  /** Every facility's bodies on the reserved path by its name ("http"; "call" once a fake shell serves it). */
  readonly bodyRoutes: Map<string, FakeBodyRoute>;
}

export function createTestBackend(options: TestBackendOptions = {}): TestBackend {
  const state: BackendState = {
    config: options.config === undefined || options.config === null ? null : { ...defaultAppConfig(), ...options.config },
    systemInfo: options.systemInfo ?? defaultSystemInfo(),
    serverUrl: options.serverUrl === undefined ? 'http://127.0.0.1:4096' : options.serverUrl,
    version: '1.5.0',
    lastRunAbnormal: options.lastRunAbnormal ?? false,
    lastRunStartedAt: null,
    startupFailure: null,
    exports: [],
    allowHosts: options.allowHosts ?? [],
    hostRules: options.hostRules ?? {},
    http: options.http ?? null,
    bodyOrigin: options.bodyOrigin ?? APP_ORIGIN,
    nextDeviceId: 'test-device-0001',
    clipboard: { text: '', image: null, files: [] },
    opened: [],
    fsRoot: options.fsRoot ?? null,
    relayBaseUrl: options.relayBaseUrl ?? null,
    relayRunning: false,
    dialogs: { answers: { open: [], save: [], ask: [], confirm: [], message: [] }, shown: [] },
    skills: emptySkillsState(),
  };
  const context: BackendContext = { state, logs: [] };
  const http = httpFacility(context);
  const handlers = new Map<string, BackendHandler>(
    Object.entries({
      ...systemHandlers(context),
      ...configHandlers(context),
      ...engineHandlers(context),
      ...diagnosticsHandlers(context),
      ...logHandlers(context),
      ...http.handlers,
      ...fsHandlers(context),
      ...clipboardHandlers(context),
      ...dialogHandlers(context),
      ...openerHandlers(context),
      ...relayHandlers(context),
      ...skillsHandlers(context),
      ...(options.handlers ?? {}),
    }),
  );
  const calls: RecordedCall[] = [];
  return {
    state,
    calls,
    logs: context.logs,
    async invoke(cmd, body) {
      calls.push({ cmd, body });
      const handler = handlers.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return await handler(body);
    },
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    commandNames: () => calls.map((c) => c.cmd),
    answerDialog: (kind, value) => void state.dialogs.answers[kind].push(value),
    bodies: http.bodies,
    bodyRoutes: new Map([['http', http.bodies]]),
  };
}

/** Installs a test back end as the page's bridge (Vitest); events go through `mock.deliver`. */
export function installTestBackend(options: TestBackendOptions & { windowLabel?: string } = {}): {
  backend: TestBackend;
  mock: MockBridge;
} {
  const backend = createTestBackend(options);
  const mock = installMockBridge({ windowLabel: options.windowLabel ?? 'main', fallback: (cmd, body) => backend.invoke(cmd, body) });
  mock.serveBodies('http', backend.bodies);
  return { backend, mock };
}
