// Shared state of the test back end: what the handlers of every area read and change.
import type { ImportResult, InstalledSkillInfo, SkillInfo } from '../../api/skills';
import type { AppConfig, StartupFailure, SystemInfo } from '../../api/types';
import type { CommandName } from '../commands';
import type { InvokeBody } from '../core';

/** Answers one command; a thrown or rejected value becomes the call's rejection unchanged. */
export type BackendHandler = (body: InvokeBody) => unknown;

/** Handlers by command name; a name the command map does not know fails the type check. */
export type HandlerTable = { [Name in CommandName]?: BackendHandler };

export interface LogRecord {
  level: number;
  message: string;
}

/** A scripted HTTP answer, used instead of a real request. */
export interface ScriptedAnswer {
  status: number;
  statusText?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
}

export interface ScriptedRequest {
  url: string;
  method: string;
  headers: [string, string][];
  body: Uint8Array | undefined;
}

/** Answers the page's HTTP requests in place of the network; may never settle. */
export type HttpScript = (request: ScriptedRequest) => ScriptedAnswer | Promise<ScriptedAnswer>;

/** What the clipboard holds: a text, a PNG data URL or a list of files. */
export interface ClipboardState {
  text: string;
  image: string | null;
  files: string[];
}

export type DialogKind = 'open' | 'save' | 'ask' | 'confirm' | 'message';

/** Queued answers per dialog kind, and every dialog shown. */
export interface DialogState {
  answers: Record<DialogKind, unknown[]>;
  shown: Array<{ kind: DialogKind; body: Record<string, unknown>; options: unknown }>;
}

export interface BackendState {
  config: AppConfig | null;
  systemInfo: SystemInfo;
  serverUrl: string | null;
  version: string;
  lastRunAbnormal: boolean;
  lastRunStartedAt: number | null;
  startupFailure: StartupFailure | null;
  /** Paths of the archives exported so far. */
  exports: string[];
  /** Hosts besides 127.0.0.1 that real HTTP requests may reach. */
  allowHosts: string[];
  /** "host:port" that real requests reach instead of another (the page tests' lane clouds). */
  hostRules: Record<string, string>;
  http: HttpScript | null;
  /** Origin of the body addresses the HTTP facility hands out: the shell's own, or the harness server's. */
  bodyOrigin: string;
  nextDeviceId: string;
  clipboard: ClipboardState;
  /** URLs handed to the opener, in order. */
  opened: string[];
  /** The folder the file commands may reach; null answers only read_file and stat, anywhere. */
  fsRoot: string | null;
  dialogs: DialogState;
  /** What `start_vnc_proxy` answers; null makes it fail. */
  relayBaseUrl: string | null;
  relayRunning: boolean;
  /** The skills commands' script and what they changed. */
  skills: SkillsState;
}

export interface SkillsState {
  /** Folder path to the packed zip's path; a folder not listed fails to pack. */
  packs: Record<string, string>;
  /** The skills on this machine, in listing order; `get_skills_list` filters and pages them. */
  local: SkillInfo[];
  /** SKILL.md texts by skill id ("builtin:<name>", "custom:<folder>"); an id not listed fails. */
  contents: Record<string, string>;
  /** What `get_installed_builtin_skills` answers; installs add to it. */
  installed: InstalledSkillInfo[];
  /** Names `skill_name_exists` answers true for (whatever the id). */
  takenNames: string[];
  /** The answer of the three import commands; an empty result by default. */
  importResult: ImportResult;
  /** Files written by `write_temp_file`: name to the bytes it received. */
  tempFiles: Record<string, number[]>;
  /** Custom skill folder name to the zip path `pack_skill_to_zip` answers; by default one under /tmp. */
  skillPacks: Record<string, string>;
  /** The evolution dashboard's counts and entries; `get_evolution_dashboard` pages the entries. */
  evolution: { today_count: number; week_count: number; month_count: number; data: unknown[] };
}

export interface BackendContext {
  state: BackendState;
  logs: LogRecord[];
}

export function defaultAppConfig(): AppConfig {
  return {
    version: '1.5.0',
    firstLaunch: false,
    updatedAt: 0,
    deviceId: null,
    systemFingerprint: null,
    workspace: null,
    token: null,
    recentFolders: [],
    remoteConfigUrl: null,
    idVersion: null,
    macAddress: null,
    systemPlatform: 'linux',
    systemOsVersion: null,
    systemArch: 'x86_64',
    refreshToken: null,
    phoneMask: null,
    twId: null,
    aiProvider: null,
    serviceVersion: null,
    enterBreak: false,
    backOpen: true,
    remoteWelcomeShown: false,
  };
}

export function defaultSystemInfo(): SystemInfo {
  return {
    platform: 'linux',
    arch: 'x86_64',
    hostname: 'test-host',
    os_version: 'Debian GNU/Linux 12',
    kernel_version: '6.1.0',
    mac_address: '02:00:00:00:00:01',
  };
}

/** A member of a call body; undefined for a raw byte payload. */
export function member(body: InvokeBody, key: string): unknown {
  return body instanceof Uint8Array ? undefined : body[key];
}
