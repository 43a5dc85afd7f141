// Starts the real shell under WebKitWebDriver in a fresh home, and tears both down.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { APP_IDENTIFIER } from '../../src/ipc/testBackend/system';
import { GUIDE_FLAG_FILE, GUIDE_VERSION } from '../../src/utils/guideFlag';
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

/** The shell program under test; `TARNWICK_DESKTOP_BIN` overrides the build output. */
export function shellBinary(): string {
  return process.env.TARNWICK_DESKTOP_BIN ?? join(repoRoot, 'build', 'desktop', 'tarnwick_desktop');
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
  const cleanup = async (): Promise<void> => {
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
    driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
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

    const driver = session;
    return {
      home,
      driver,
      binary,
      pid,
      output: () => output,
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
