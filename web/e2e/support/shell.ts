// Starts the real shell under WebKitWebDriver in a fresh home, and tears both down.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { APP_IDENTIFIER } from '../../src/ipc/testBackend/system';
import { GUIDE_FLAG_FILE, GUIDE_VERSION } from '../../src/utils/guideFlag';
import { CORE_LIMIT_LIFT, describeCrash, watchForCrashes, type Crash, type CrashWatch } from './crashes';
import { childrenOf, freePort, pidsOfBinary, terminate } from './processes';
import { makeTempHome, type TempHome } from './temp-home';
import { makeUntil, PATIENCE, PATIENCE_MS } from './wait';
import { waitForDriver, WebDriverSession } from './webdriver';

const repoRoot = resolve(import.meta.dirname, '..', '..', '..');

/** Writes this version's "tour shown" flag where the shell keeps its app data. */
function markTourShown(home: TempHome): void {
  const appData = join(home.configHome, APP_IDENTIFIER);
  mkdirSync(appData, { recursive: true });
  writeFileSync(join(appData, GUIDE_FLAG_FILE), JSON.stringify({ [GUIDE_VERSION]: true }));
}

/** The program `./scripts/run` builds and starts: the normal build's, whatever program the tests run. */
export const runScriptProgram = join(repoRoot, 'build', 'desktop', 'tarnwick_desktop');

/** The shell program under test; `TARNWICK_DESKTOP_BIN` overrides the build output (the sanitised run's). */
export function shellBinary(): string {
  return process.env.TARNWICK_DESKTOP_BIN ?? runScriptProgram;
}

export interface ShellOptions {
  /** Extra environment for the shell (on top of the temporary home). */
  env?: Record<string, string>;
  /** Extra program arguments after "--automation". */
  args?: string[];
  /** Runs once the temporary home and the copied program exist, before the shell starts. */
  prepare?: (home: TempHome, binDir: string) => void;
  /**
   * Lets the one-time guide tour show; without it the home's app data folder says the tour was
   * shown, a caller's home as well as a fresh one, since the tour covers the page and takes the
   * popup queue before other popups. `prepare` may write its own flag.
   */
  guideTour?: boolean;
  /**
   * A home an earlier run used, for tests that follow the shell across restarts. The
   * caller owns it: `stop()` leaves it in place.
   */
  home?: TempHome;
}

export interface Shell {
  readonly home: TempHome;
  readonly driver: WebDriverSession;
  /** Path of the copied program that runs. */
  readonly binary: string;
  /** Process id of the running shell. */
  readonly pid: number;
  /** What the driver and the shell printed so far. */
  output(): string;
  /** The crashes of the shell and its descendants seen so far; the first also fails every wait and driver call. */
  crashes(): Crash[];
  /** Polls a synchronous page expression every 100 ms until it is truthy (`PATIENCE` polls unless given); returns its value. */
  waitFor<T>(expression: string, what: string, attempts?: number): Promise<T>;
  stop(): Promise<void>;
}

const outputLimit = 256 * 1024;

/**
 * Starts the shell with "--automation" through WebKitWebDriver. The program is
 * copied alone into the temporary folder, so nothing beside the build output
 * (such as web/dist) can be reached from where it runs.
 */
export async function startShell(options: ShellOptions = {}): Promise<Shell> {
  const source = shellBinary();
  if (!existsSync(source)) throw new Error(`shell program not found at ${source}; build it first (scripts/build)`);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set; run under scripts/with-xvfb');

  const ownsHome = options.home === undefined;
  const home = options.home ?? makeTempHome();
  const binDir = join(home.root, 'bin');
  mkdirSync(binDir, { recursive: true });
  const binary = join(binDir, 'tarnwick_desktop');
  // A new file rather than an overwrite: an earlier run's program may still be on its way out.
  rmSync(binary, { force: true });
  copyFileSync(source, binary);
  chmodSync(binary, 0o755);

  let output = '';
  const record = (chunk: Buffer): void => {
    output = (output + chunk.toString('utf8')).slice(-outputLimit);
    if (process.env.TARNWICK_E2E_VERBOSE) process.stderr.write(chunk);
  };

  let driverProcess: ChildProcess | undefined;
  let session: WebDriverSession | undefined;
  let watch: CrashWatch | undefined;
  const cleanup = async (): Promise<void> => {
    // What ends from here on is ended on purpose.
    watch?.stop();
    // The web processes are found as the program's children, so before the session ends the
    // program: afterwards they may still be exiting (and writing caches into the home) unseen.
    const before = pidsOfBinary(binary);
    const earlyHelpers = before.flatMap(childrenOf);
    if (session) await session.delete().catch(() => undefined);
    // Whatever the driver left running from our copy, and its web processes, by process id.
    const shells = pidsOfBinary(binary);
    const helpers = [...new Set([...earlyHelpers, ...shells.flatMap(childrenOf)])];
    await terminate(shells);
    await terminate(helpers);
    if (driverProcess?.pid !== undefined && driverProcess.exitCode === null) await terminate([driverProcess.pid]);
    if (ownsHome) home.remove();
  };

  try {
    if (!options.guideTour) markTourShown(home);
    options.prepare?.(home, binDir);
    const port = await freePort();
    // With no limit on core files, a crash of the shell or of anything it starts leaves its core.
    driverProcess = spawn('/bin/sh', ['-c', `${CORE_LIMIT_LIFT}; exec WebKitWebDriver "$@"`, 'sh', `--port=${port}`], {
      env: { ...process.env, ...home.env, ...options.env },
      cwd: home.root,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    driverProcess.stdout?.on('data', record);
    driverProcess.stderr?.on('data', record);
    const base = `http://127.0.0.1:${port}`;
    await waitForDriver(base);
    session = await WebDriverSession.create(base, {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...(options.args ?? [])] },
      },
    });
    // A script of the page (every driver.value, run and execute) may take as long as a wait: the
    // driver's own 30 s would end a slow one on a busy machine as a "script timeout".
    await session.setTimeouts({ script: PATIENCE_MS });
    const [pid] = pidsOfBinary(binary);
    if (pid === undefined) throw new Error('the shell process was not found after the session started');

    const crashWatch = watchForCrashes(pid);
    watch = crashWatch;
    const driver = failingOnCrash(session, crashWatch);
    return {
      home,
      driver,
      binary,
      pid,
      output: () => output,
      crashes: () => crashWatch.crashes(),
      async waitFor<T>(expression: string, what: string, polls = PATIENCE): Promise<T> {
        let last: unknown;
        // A time of `polls` x 100 ms, however long a script takes in a busy page.
        return await makeUntil(polls)(async () => {
          last = await driver.executeSync(`return (${expression});`);
          return last ? (last as T) : undefined;
        }, what).catch((error: Error) => {
          throw new Error(`${error.message}; last value ${JSON.stringify(last)}`);
        });
      },
      stop: cleanup,
    };
  } catch (error) {
    await cleanup();
    const detail = output ? `\n--- driver and shell output ---\n${output}` : '';
    throw new Error(`${error instanceof Error ? error.message : String(error)}${detail}`, { cause: error });
  }
}

/** How long a failed driver call waits for a crash behind it: the kernel ends a crashed process once its core is written. */
const crashShowsUpWithinMs = 20_000;

/**
 * The session, with each of its calls failing as the crash once one of the watched processes
 * crashed: a call the crashed shell would never answer ends at once, with the crash as its reason.
 */
function failingOnCrash(session: WebDriverSession, watch: CrashWatch): WebDriverSession {
  return new Proxy(session, {
    get(target, key, receiver) {
      const member = Reflect.get(target, key, receiver) as unknown;
      if (typeof member !== 'function' || key === 'constructor') return member;
      return (...args: unknown[]) => {
        const result = (member as (...a: unknown[]) => unknown).apply(target, args);
        if (!(result instanceof Promise)) return result;
        // The driver may tell of the lost page ("unknown error", "invalid session id") before the
        // crashed process is gone: a failure is the crash when one shows up behind it.
        const failedAsTheCrash = result.catch(async (error: unknown) => {
          const crash = await watch.crashBehind(crashShowsUpWithinMs);
          throw crash ? new Error(describeCrash(crash), { cause: error }) : error;
        });
        return Promise.race([failedAsTheCrash, watch.crashed]);
      };
    },
  });
}
