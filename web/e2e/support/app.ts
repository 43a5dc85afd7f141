// The whole application for one temporary home: the stand-in cloud on the build's port, the
// real shell with the stand-in engine, the real companion and the shipped resources beside it,
// and the recording peers (reveals, links, notifications on a private bus); optionally the
// relay's test origin. `stop()` ends every process it started by its own id or group.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import type { StandInCloud } from '../../../tools/cloud/cloud.mjs';
import { startRelayOrigin, type Program } from '../../test-support/relayPrograms';
import { installRecordingHandler, type RecordingHandler } from './opener-recorder';
import { childrenOf, groupMembers, isAlive, pidsOfBinary, terminate } from './processes';
import { startShell, shellBinary, type Shell } from './shell';
import { engineRequestsAt, placeEngineStandin, setFieldText, startCloudOnBuildPort, type EngineRequest } from './standins';
import { makeTempHome, type TempHome } from './temp-home';
import { makeUntil, PATIENCE } from './wait';
import { findTopLevelWindow, isViewable, windowDigest } from './x11';

const buildDir = dirname(dirname(shellBinary()));
const repoRoot = resolve(import.meta.dirname, '..', '..', '..');
/** The real companion of this build. */
export const companionProgram = join(buildDir, 'pellkin', 'pellkin');
const resourcesDir = join(buildDir, 'desktop', 'resources');
const notificationRecorder = join(import.meta.dirname, 'notification-recorder.py');

/** Polls every 100 ms, `PATIENCE` times unless told otherwise: a loaded machine is slow. */
export const until = makeUntil(PATIENCE);

/** Where a test keeps what a failed run leaves for reading: build/test-artifacts/<name>. */
export function artefacts(name: string): string {
  const dir = join(buildDir, 'test-artifacts', name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Clicks the first element matching `selector` by script once it exists. The click runs after
 * the call has answered: a click whose action hides the window or ends the program would
 * otherwise leave the driver waiting for an answer that never comes. With `endsProgram` the
 * answer itself may be lost with the program, and only the program's end tells.
 */
export async function click(shell: Shell, selector: string, options: { attempts?: number; endsProgram?: boolean } = {}): Promise<void> {
  await shell.waitFor(`document.querySelector(${JSON.stringify(selector)}) !== null`, selector, options.attempts ?? PATIENCE);
  const clicked = shell.driver.executeSync(
    `const el = document.querySelector(arguments[0]); setTimeout(() => el.click(), 0); return null;`,
    [selector],
  );
  if (options.endsProgram) await clicked.catch(() => undefined);
  else await clicked;
}

/** Sets a text field's value by script (the driver client has no key input) and tells the page. */
export const typeInto = setFieldText;

/** A page expression: the trimmed text of the first element matching `selector`, or null. */
export function textOf(selector: string): string {
  return `((document.querySelector(${JSON.stringify(selector)})?.textContent ?? '').trim() || null)`;
}

/** A page expression: no answer is running and the composer can send. */
export const IDLE = `document.querySelector('.talk-running') === null && document.querySelector('.input-area-stop') === null`;

/** The main window of a running shell. */
export function mainWindowOf(shell: Shell): string {
  const id = findTopLevelWindow(shell.pid, 'Tarnwick');
  if (!id) throw new Error('the main window was not found');
  return id;
}

/**
 * Types `text` into a composer once the last answer ended, and presses Enter with a real key:
 * the one under `scope`, else the conversation's when it is shown, else the landing page's.
 */
export async function sendPrompt(shell: Shell, text: string, options: { scope?: string; attempts?: number } = {}): Promise<void> {
  await shell.waitFor(IDLE, 'the last answer to end', options.attempts ?? 900);
  const where =
    options.scope ??
    (await shell.driver.executeSync<string>(
      `return document.querySelector('.talk-composer textarea') ? '.talk-composer' : '.chat-input-page';`,
    ));
  const field = `${where} textarea`;
  await typeInto(shell, field, text);
  // A click, not focus(): after the driver looked into a frame, keys go where the user last clicked.
  await shell.driver.click(await shell.driver.findElement(field));
  execFileSync('xdotool', ['windowfocus', '--sync', mainWindowOf(shell)]);
  execFileSync('xdotool', ['key', 'Return']);
}

/** A digest of what a window shows; empty while its pixels cannot be read. */
const windowShot = (id: string): string => windowDigest(id)?.digest ?? '';

/** Waits until window `id` shows something other than `before`; answers what it shows then. */
async function shownChange(id: string, before: string, what: string): Promise<string> {
  return until(() => {
    const now = windowShot(id);
    return now !== '' && now !== before ? now : undefined;
  }, what);
}

/** Waits until window `id` shows the same thing in `polls` shots in a row. */
async function shownSettled(id: string, what: string, polls = 4): Promise<void> {
  let last = '';
  let same = 0;
  await until(() => {
    const now = windowShot(id);
    same = now !== '' && now === last ? same + 1 : 0;
    last = now;
    return same >= polls || undefined;
  }, what);
}

/**
 * Waits until a GTK dialog window takes keys: it is viewable, has drawn its widgets (its
 * pixels are more than one colour) and holds the focus. The display has no window manager, so
 * the window is focused directly.
 */
export async function gtkDialogReady(id: string): Promise<void> {
  await until(() => isViewable(id) || undefined, 'the dialog to be shown');
  await until(() => windowDigest(id)?.drawn || undefined, 'the dialog to draw its widgets');
  await shownSettled(id, 'the dialog to finish drawing');
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
}

/** Answers a GTK file chooser of program `pid` with `path`: the dialog's window, Ctrl+L, the path, Enter. */
export async function chooseInGtkDialog(path: string, options: { pid?: number; title?: RegExp } = {}): Promise<void> {
  const search = (): string[] => {
    const args = ['search', '--onlyvisible'];
    if (options.pid !== undefined) args.push('--pid', String(options.pid));
    args.push('--name', options.title?.source ?? '.');
    try {
      return execFileSync('xdotool', args, { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const named = (id: string): string => {
    try {
      return execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim();
    } catch {
      return '';
    }
  };
  // The chooser is the newest visible window that is not the main window.
  const id = await until(() => search().filter((w) => named(w) !== 'Tarnwick').at(-1), 'the file chooser');
  // The chooser takes keys once its widgets are drawn; the keys go through XTEST: GTK ignores
  // keys sent to a window as synthetic events.
  await gtkDialogReady(id);
  const before = windowShot(id);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
  const located = await shownChange(id, before, 'the location field'); // it opens on the key's release
  execFileSync('xdotool', ['type', '--delay', '10', path]);
  await shownChange(id, located, 'the typed path');
  // The field completes a unique name inline (a folder gets "/" and then its only folder inside),
  // the completion selected after the typed text, a moment after the last key: once the field
  // has drawn it (or nothing more), Delete takes it away, as a user would.
  await shownSettled(id, 'the completion of the typed path');
  execFileSync('xdotool', ['key', 'Delete']);
  execFileSync('xdotool', ['key', 'Return']);
}

/** One entry of a tar archive. */
export interface TarEntry {
  name: string;
  type: string;
  data: Buffer;
}

/** The entries of a ustar archive, in order, and whether it ends with two zero blocks. */
export function readTar(path: string): { entries: TarEntry[]; endsWithZeroBlocks: boolean } {
  const bytes = readFileSync(path);
  const entries: TarEntry[] = [];
  let offset = 0;
  const field = (start: number, length: number): string =>
    bytes.subarray(offset + start, offset + start + length).toString('utf8').replace(/\0.*$/s, '');
  while (offset + 512 <= bytes.length) {
    const header = bytes.subarray(offset, offset + 512);
    if (header.every((b) => b === 0)) break;
    const prefix = field(345, 155);
    const name = prefix ? `${prefix}/${field(0, 100)}` : field(0, 100);
    const size = Number.parseInt(field(124, 12).trim() || '0', 8);
    const type = field(156, 1) || '0';
    entries.push({ name, type, data: Buffer.from(bytes.subarray(offset + 512, offset + 512 + size)) });
    offset += 512 + Math.ceil(size / 512) * 512;
  }
  const rest = bytes.subarray(offset);
  return { entries, endsWithZeroBlocks: rest.length >= 1024 && rest.every((b) => b === 0) };
}

/** What the stand-in engine wrote at its start (STANDIN_ENGINE_RECORD). */
export interface EngineRecord {
  argv: string[];
  pid: number;
  pgid: number;
  env: { TARNWICK_CONFIG_PATH: string | null; DISABLE_MODELS_FETCH: string | null };
}

export interface AppOptions {
  /** A home an earlier start used; the caller owns it, and the stand-in cloud of that home stays. */
  home?: TempHome;
  /** Starts the relay's test origin beside the application. */
  relayOrigin?: boolean;
  /** The companion program to place; the build's by default. A missing one fails the start. */
  companion?: string;
  /** Extra environment for the shell. */
  env?: Record<string, string>;
  /** Lets the guide tour show (as `startShell`'s option). */
  guideTour?: boolean;
}

export interface App {
  readonly shell: Shell;
  readonly cloud: StandInCloud;
  readonly home: TempHome;
  /** The relay test origin's "http://127.0.0.1:<port>", when asked for. */
  readonly origin?: string;
  /** The configuration folder, the log folder and the workspace folder of the home. */
  readonly configDir: string;
  readonly logDir: string;
  /** Links the desktop was handed for the default browser. */
  readonly links: RecordingHandler;
  engineRecord(): EngineRecord | undefined;
  /** The stand-in engine's `/__standin/requests`, once the engine runs. */
  engineRequests(): Promise<EngineRequest[]>;
  /** Lets the answers the stand-in engine holds ("[held] ...") go on past their next hold. */
  releaseEngine(): Promise<void>;
  /** Notifications the bus's notification owner received: {summary, body, ...}. */
  notifications(): Array<Record<string, unknown>>;
  /** The argument lists `xdg-open` was started with. */
  reveals(): string[][];
  /** The bus, the notification owner and the relay origin this start began. */
  helperPids(): number[];
  /** Ends every process this start began; the home and, for a caller-owned home, the cloud stay. */
  stop(): Promise<void>;
}

/** Paths of the shell's folders in a test home. */
export function appFolders(home: TempHome): { configDir: string; logDir: string; workspace: string; skillsRoot: string } {
  const identifier = 'com.velbra.tarnwick-desktop';
  return {
    configDir: join(home.configHome, identifier),
    logDir: join(home.dataHome, identifier, 'logs'),
    workspace: join(home.documents, 'Tarnwick'),
    skillsRoot: join(home.home, '.config', 'tarnwick'),
  };
}

// The stand-in cloud of each caller-owned home, so that a second start keeps its tokens and codes.
const cloudsByHome = new Map<string, StandInCloud>();

/** Closes the stand-in cloud that starts in `home` shared. */
export async function closeCloudOf(home: TempHome): Promise<void> {
  const cloud = cloudsByHome.get(home.root);
  cloudsByHome.delete(home.root);
  await cloud?.close();
}

function readLines(path: string): string[] {
  return existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : [];
}

/** A private session bus with the recording owner of org.freedesktop.Notifications, writing to `file`. */
export async function startNotificationBus(file: string): Promise<{ address: string; bus: ChildProcess; recorder: ChildProcess }> {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise<string>((done, fail) => {
    let text = '';
    bus.stdout?.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) done(text.trim());
    });
    bus.on('exit', () => fail(new Error('dbus-daemon ended early')));
  });
  const recorder = spawn('/usr/bin/python3', [notificationRecorder, file], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    await new Promise<void>((ready, fail) => {
      recorder.stdout?.on('data', (chunk: Buffer) => chunk.toString().includes('ready') && ready());
      recorder.on('exit', () => fail(new Error('the notification recorder ended early')));
    });
  } catch (error) {
    await terminate([bus.pid!, recorder.pid!].filter(Boolean));
    throw error;
  }
  return { address, bus, recorder };
}

/** Starts the whole application in `options.home` or a fresh one. */
export async function startApp(options: AppOptions = {}): Promise<App> {
  const ownsHome = options.home === undefined;
  const home = options.home ?? makeTempHome('tarnwick-app-');
  const folders = appFolders(home);
  const scratch = join(home.root, 'records');
  mkdirSync(scratch, { recursive: true });
  const engineRecordPath = join(scratch, 'engine-record.json');
  const revealsFile = join(scratch, 'reveals.txt');
  const notificationsFile = join(scratch, 'notifications.jsonl');
  const companion = options.companion ?? companionProgram;

  const pids: number[] = [];
  let origin: Program | undefined;
  let shell: Shell | undefined;
  let cloud: StandInCloud | undefined;
  const ownsCloud = ownsHome;

  const stop = async (): Promise<void> => {
    if (shell) {
      const companionPids = pidsOfBinary(join(shell.binary, '..', 'binaries', 'pellkin', 'pellkin'));
      const record = readJson<EngineRecord>(engineRecordPath);
      await shell.stop();
      // The children die with the shell; anything left of their groups goes by group.
      const groups = [...companionPids, ...(record && isAlive(record.pid) ? [record.pgid] : [])];
      for (const group of groups) await terminate(groupMembers(group));
      shell = undefined;
    }
    await terminate(pids.splice(0));
    await origin?.stop();
    origin = undefined;
    if (ownsCloud) await cloud?.close();
    if (ownsHome) await home.removeWhenIdle();
  };

  try {
    if (!existsSync(resourcesDir)) throw new Error(`the shipped resources are missing at ${resourcesDir}; build first`);
    cloud = ownsHome ? await startCloudOnBuildPort() : cloudsByHome.get(home.root);
    if (!cloud) {
      cloud = await startCloudOnBuildPort();
      cloudsByHome.set(home.root, cloud);
    }
    if (options.relayOrigin) origin = await startRelayOrigin();

    // Reveals reach an xdg-open that writes down its arguments, first on PATH.
    const fakeBin = join(scratch, 'bin');
    mkdirSync(fakeBin, { recursive: true });
    writeFileSync(
      join(fakeBin, 'xdg-open'),
      `#!/usr/bin/python3\nimport json, sys\nwith open(${JSON.stringify(revealsFile)}, 'a') as f:\n    f.write(json.dumps(sys.argv[1:]) + '\\n')\n`,
    );
    chmodSync(join(fakeBin, 'xdg-open'), 0o755);
    const links = installRecordingHandler(home.configHome, home.dataHome, scratch);
    const { address, bus, recorder } = await startNotificationBus(notificationsFile);
    pids.push(bus.pid!, recorder.pid!);

    shell = await startShell({
      home,
      guideTour: options.guideTour,
      env: {
        PATH: `${fakeBin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
        DBUS_SESSION_BUS_ADDRESS: address,
        STANDIN_ENGINE_RECORD: engineRecordPath,
        ...options.env,
      },
      prepare: (_home, binDir) => {
        rmSync(engineRecordPath, { force: true });
        placeEngineStandin(binDir);
        // The real companion or none: no fixture stands in for it here.
        if (!existsSync(companion)) throw new Error(`the companion program is missing at ${companion}; build it first (scripts/build)`);
        const companionDir = join(binDir, 'binaries', 'pellkin');
        mkdirSync(companionDir, { recursive: true });
        rmSync(join(companionDir, 'pellkin'), { force: true });
        copyFileSync(companion, join(companionDir, 'pellkin'));
        chmodSync(join(companionDir, 'pellkin'), 0o755);
        rmSync(join(binDir, 'resources'), { recursive: true, force: true });
        cpSync(resourcesDir, join(binDir, 'resources'), { recursive: true });
      },
    });
    const running = shell;
    const engineUrl = async (): Promise<string> => {
      const record = await until(() => readJson<EngineRecord>(engineRecordPath), 'the engine record');
      return `http://127.0.0.1:${record.argv[record.argv.indexOf('--port') + 1]}`;
    };
    return {
      shell: running,
      cloud,
      home,
      origin: origin?.value,
      configDir: folders.configDir,
      logDir: folders.logDir,
      links,
      engineRecord: () => readJson<EngineRecord>(engineRecordPath),
      engineRequests: async () => engineRequestsAt(await engineUrl()),
      releaseEngine: async () => {
        const answer = await fetch(`${await engineUrl()}/__standin/release`, { method: 'POST' });
        if (!answer.ok) throw new Error(`the stand-in engine answered the release with ${answer.status}`);
      },
      notifications: () => readLines(notificationsFile).map((line) => JSON.parse(line) as Record<string, unknown>),
      reveals: () => readLines(revealsFile).map((line) => JSON.parse(line) as string[]),
      helperPids: () => [...pids, ...(origin?.pid !== undefined ? [origin.pid] : [])],
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

function readJson<T>(path: string): T | undefined {
  try {
    return JSON.parse(readFileSync(path, 'utf8')) as T;
  } catch {
    return undefined; // not there yet, or still being written
  }
}

/** The web processes of a running shell: they may outlive it for a moment after a kill. */
export function webProcessesOf(shell: Shell): number[] {
  return childrenOf(shell.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKit');
    } catch {
      return false;
    }
  });
}

export { repoRoot };
