// The names of everything the page calls in the shell, with each call's argument and
// answer types: the shell's own commands and the page facilities ("plugin:<facility>|<command>").
// This is the one place those names are written; the api and ipc modules call through
// `shellCommands` and `facilityCommands`, the test back end's handler tables are keyed by
// `CommandName`, and commands.test.ts checks the shell's names against the table the shell
// registers.
import type { EvolutionDashboard } from '../api/evolution';
import type {
  ImportResult,
  InstalledSkillInfo,
  MarketSkillPackage,
  SkillFromUrl,
  SkillsListQuery,
  SkillsPage,
} from '../api/skills';
import type { AppConfig, DiagnosticsStatus, StartupFailureKind, SystemInfo } from '../api/types';
import { invoke, type ByteList, type InvokeBody } from './core';
import type { OpenDialogOptions, SaveDialogOptions } from './dialog';
import type { DirEntry, FileInfo } from './fs';
import type { Created, FetchHead } from './http';

/** A command's argument and answer types; the value itself carries nothing. */
interface Command<Args, Answer> {
  readonly args?: Args;
  readonly answer?: Answer;
}

/** Marks a command that takes `Args` (undefined: no arguments) and answers `Answer`. */
const command = <Args extends object | undefined, Answer>(): Command<Args, Answer> => ({});

type ArgsOf<C> = C extends Command<infer Args, unknown> ? Args : never;
type AnswerOf<C> = C extends Command<object | undefined, infer Answer> ? Answer : never;

/** The function that calls one command: no parameter when it takes no arguments. */
export type Caller<C> = undefined extends ArgsOf<C>
  ? (args?: ArgsOf<C>) => Promise<AnswerOf<C>>
  : (args: ArgsOf<C>) => Promise<AnswerOf<C>>;

type Callers<Table> = { readonly [Name in keyof Table]: Caller<Table[Name]> };

const caller =
  (name: string) =>
  (args?: object): Promise<never> =>
    invoke<never>(name, (args as InvokeBody | undefined) ?? {});

/** The shell's commands that the page calls, and the few more the test back end answers. */
const SHELL_COMMANDS = {
  get_config: command<undefined, AppConfig>(),
  update_config: command<{ config: AppConfig }, void>(),
  init_device_id: command<undefined, string>(),
  verify_device_id: command<undefined, boolean>(),
  get_system_info: command<undefined, SystemInfo>(),
  show_in_folder: command<{ path: string }, void>(),
  get_app_data_dir: command<undefined, string>(),
  get_diagnostics_status: command<undefined, DiagnosticsStatus>(),
  export_diagnostics_tar: command<undefined, string>(),
  diagnostics_mark_startup_failure: command<{ kind: StartupFailureKind | string; message: string | null }, void>(),
  diagnostics_clear_startup_failure: command<undefined, void>(),
  diagnostics_clear_last_run_abnormal: command<undefined, void>(),
  start_engine: command<undefined, void>(),
  fetch_and_merge_remote_config: command<{ token: string; deviceId: string }, void>(),
  get_server_url: command<undefined, string | null>(),
  force_exit_app: command<undefined, void>(),
  start_pellkin: command<undefined, number>(),
  start_vnc_proxy: command<{ targetOrigin: string; token: string; deviceId: string }, string>(),
  update_vnc_proxy_token: command<{ token: string }, void>(),
  stop_vnc_proxy: command<undefined, void>(),
  pack_directory_to_zip: command<{ dirPath: string }, string>(),
  init_skills: command<undefined, void>(),
  init_plugins: command<undefined, void>(),
  get_skills_list: command<Partial<SkillsListQuery>, SkillsPage>(),
  get_skill_content: command<{ skillId: string }, string>(),
  set_skill_enabled: command<{ skillId: string; enabled: boolean }, void>(),
  import_skills_from_folder: command<{ sourceDir: string }, ImportResult>(),
  import_skills_from_zip: command<{ zipPath: string }, ImportResult>(),
  import_skill_from_url: command<Partial<SkillFromUrl>, ImportResult>(),
  get_installed_builtin_skills: command<undefined, InstalledSkillInfo[]>(),
  delete_builtin_skill: command<{ name: string }, void>(),
  delete_custom_skill: command<{ skillId: string }, void>(),
  delete_custom_skill_by_name: command<{ name: string }, void>(),
  skill_name_exists: command<{ id: string; name: string }, boolean>(),
  download_and_install_skill: command<MarketSkillPackage, void>(),
  pack_skill_to_zip: command<{ name: string }, string>(),
  write_temp_file: command<{ fileName: string; content: number[] | ByteList }, string>(),
  get_evolution_dashboard: command<{ pageNo: number; pageSize: number }, EvolutionDashboard>(),
  download_update: command<{ url: string }, string>(),
  find_downloaded_installer: command<{ version: string }, string | null>(),
  install_update: command<{ installerPath: string }, void>(),
  install_update_macos: command<{ installerPath: string }, void>(),
  get_download_dir: command<undefined, string>(),
};

type PathArgs = { path: string };
type Rid = { rid: number };

/** The page facilities' commands, by facility. */
const FACILITY_COMMANDS = {
  app: {
    version: command<undefined, string>(),
    name: command<undefined, string>(),
    identifier: command<undefined, string>(),
  },
  clipboard: {
    read_text: command<undefined, string>(),
    write_text: command<{ text: string }, void>(),
    has_image: command<undefined, boolean>(),
    read_image_base64: command<undefined, string | null>(),
    has_files: command<undefined, boolean>(),
    read_files: command<undefined, string[]>(),
  },
  dialog: {
    open: command<{ options: OpenDialogOptions }, string | string[] | null>(),
    save: command<{ options: SaveDialogOptions }, string | null>(),
    ask: command<InvokeBody, boolean>(),
    confirm: command<InvokeBody, boolean>(),
    message: command<InvokeBody, null>(),
  },
  event: {
    listen: command<{ event: string; handler: number }, number>(),
    unlisten: command<{ event: string; eventId: number }, void>(),
    emit: command<{ event: string; payload: unknown }, void>(),
    emit_to: command<{ target: string; event: string; payload: unknown }, void>(),
  },
  fs: {
    exists: command<PathArgs, boolean>(),
    stat: command<PathArgs, FileInfo>(),
    // With `compact` the answer is the listing's compact text (dirListing.ts), else the entries.
    read_dir: command<PathArgs & { compact?: boolean }, DirEntry[] | string>(),
    read_file: command<PathArgs, Uint8Array | number[]>(),
    read_text_file: command<PathArgs, string>(),
    write_file: command<{ path: string; contents: Uint8Array | number[] }, void>(),
    write_text_file: command<{ path: string; contents: string }, void>(),
    mkdir: command<{ path: string; recursive?: boolean }, void>(),
    remove: command<{ path: string; recursive?: boolean }, void>(),
  },
  http: {
    fetch: command<InvokeBody, Created>(),
    fetch_send: command<Rid, FetchHead>(),
    fetch_read_body: command<Rid & { read?: number }, Uint8Array | null>(),
    fetch_cancel: command<Rid, void>(),
    fetch_cancel_body: command<Rid, void>(),
  },
  log: {
    log: command<{ level: number; message: string; location?: string }, void>(),
  },
  notification: {
    is_permission_granted: command<undefined, boolean>(),
    request_permission: command<undefined, 'granted' | 'denied' | 'default'>(),
    notify: command<{ title: string; body: string }, null>(),
  },
  opener: {
    open_url: command<{ url: string }, void>(),
  },
  window: {
    show: command<undefined, void>(),
    hide: command<undefined, void>(),
    close: command<undefined, void>(),
    set_focus: command<undefined, void>(),
    start_dragging: command<undefined, void>(),
    request_user_attention: command<undefined, void>(),
  },
};

type FacilityTable = typeof FACILITY_COMMANDS;

/** The name of a shell command. */
export type ShellCommandName = keyof typeof SHELL_COMMANDS;

/** The whole name of a facility command: "plugin:<facility>|<command>". */
export type FacilityCommandName = {
  [F in keyof FacilityTable]: `plugin:${F}|${keyof FacilityTable[F] & string}`;
}[keyof FacilityTable];

/** Every command name the page side knows. */
export type CommandName = ShellCommandName | FacilityCommandName;

/** The names of the shell's commands the page calls. */
export const shellCommandNames = Object.keys(SHELL_COMMANDS) as (keyof typeof SHELL_COMMANDS)[];

/** The whole name of a facility command, as the shell's permission table and bridge know it. */
export function facilityCommandName<F extends keyof FacilityTable>(facility: F, name: keyof FacilityTable[F] & string): string {
  return `plugin:${facility}|${name}`;
}

/** Every facility command's whole name. */
export const facilityCommandNames: string[] = Object.entries(FACILITY_COMMANDS).flatMap(([facility, names]) =>
  Object.keys(names).map((name) => `plugin:${facility}|${name}`),
);

/** One caller per shell command: `shellCommands.get_config()`. */
export const shellCommands = Object.fromEntries(
  shellCommandNames.map((name) => [name, caller(name)]),
) as unknown as Callers<typeof SHELL_COMMANDS>;

/** One caller per facility command: `facilityCommands.fs.exists({ path })`. */
export const facilityCommands = Object.fromEntries(
  Object.entries(FACILITY_COMMANDS).map(([facility, names]) => [
    facility,
    Object.fromEntries(Object.keys(names).map((name) => [name, caller(`plugin:${facility}|${name}`)])),
  ]),
) as unknown as { readonly [F in keyof FacilityTable]: Callers<FacilityTable[F]> };
