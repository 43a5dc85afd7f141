// The shell's children and its run-state record across real restarts: a shell
// killed with SIGKILL, an orderly exit_app, and what each leaves behind for the
// next start. One temporary home is shared by the runs, as by a user's restarts.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { childrenOf, companionProgram, groupMembers, isAlive, makeTempHome, pidsOfBinary, placeEngineStandin, shellBinary, startShell, terminate, type Shell, type TempHome, makeUntil, PATIENCE } from './support';

// The real companion when it has been built, else the test fixture speaking its interface.
const buildDir = dirname(dirname(shellBinary()));
const companion = [companionProgram, join(buildDir, 'desktop', 'tests', 'companion_standin')].find(
  (path) => existsSync(path),
);

const home: TempHome = makeTempHome('tarnwick-supervision-');
const runStatePath = join(home.configHome, 'com.velbra.tarnwick-desktop', 'run-state.json');
const engineRecordPath = join(home.root, 'engine-record.json');
let shell: Shell | undefined;
// Page helper processes of a shell that ended on its own: they outlive it for a moment and
// still write into the home.
const orphans: number[] = [];

interface EngineRecord {
  pid: number;
  pgid: number;
  grandchild_pid?: number;
}

interface DiagnosticsStatus {
  lastRunAbnormal: boolean;
  lastRunStartedAt: number | null;
  lastStartupFailure: unknown;
}

const until = makeUntil(PATIENCE);

function readJson<T>(path: string): T | undefined {
  try {
    return JSON.parse(readFileSync(path, 'utf8')) as T;
  } catch {
    return undefined; // not there yet, or still being written
  }
}

/** Starts the shell in the shared home, with the stand-in engine and the companion beside it. */
async function start(env: Record<string, string> = {}): Promise<Shell> {
  const started = await startShell({
    home,
    env: { STANDIN_ENGINE_RECORD: engineRecordPath, ...env },
    prepare: (_home, binDir) => {
      // The engine may be started by the page's own boot as well as by the test.
      rmSync(engineRecordPath, { force: true });
      placeEngineStandin(binDir);
      if (companion) {
        const folder = join(binDir, 'binaries', 'pellkin');
        mkdirSync(folder, { recursive: true });
        copyFileSync(companion, join(folder, 'pellkin'));
        chmodSync(join(folder, 'pellkin'), 0o755);
      }
    },
  });
  shell = started;
  await started.waitFor('window.__TARNWICK_IPC__ !== undefined', 'the page bindings');
  return started;
}

async function invoke<T>(running: Shell, cmd: string): Promise<T> {
  return running.driver.value<T>(`return await window.__TARNWICK_IPC__.invoke(args[0], {});`, [cmd]);
}

/** Starts the engine (unless already running) and waits for the record the stand-in writes at its start. */
async function startEngine(running: Shell): Promise<EngineRecord> {
  expect(await invoke(running, 'start_engine')).toBeNull();
  return until(() => readJson<EngineRecord>(engineRecordPath), 'the engine record');
}

/** Starts the companion and answers its process id once it runs. */
async function startCompanion(running: Shell): Promise<number> {
  expect(await invoke<number>(running, 'start_pellkin')).toEqual(expect.any(Number));
  const companionProgram = join(running.binary, '..', 'binaries', 'pellkin', 'pellkin');
  const [pid] = await until(() => {
    const pids = pidsOfBinary(companionProgram);
    return pids.length > 0 ? pids : undefined;
  }, 'the companion process');
  return pid as number;
}

async function stopShell(): Promise<void> {
  await shell?.stop();
  shell = undefined;
}

afterEach(async (context) => {
  if (context.task.result?.state === 'fail' && shell) {
    console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  }
  await stopShell();
  await terminate(orphans.splice(0));
});

afterAll(async () => {
  await home.removeWhenIdle();
});

describe('supervision across restarts', () => {
  it('a shell killed with SIGKILL takes its engine along, and the next start reports the abnormal end', async () => {
    const first = await start();
    const engine = await startEngine(first);
    expect(isAlive(engine.pid)).toBe(true);
    const firstStart = readJson<{ startedAt: number }>(runStatePath)?.startedAt;
    expect(firstStart).toEqual(expect.any(Number));

    const helpers = childrenOf(first.pid).filter((pid) => pid !== engine.pid);
    orphans.push(...helpers);
    process.kill(first.pid, 'SIGKILL');
    await until(() => !isAlive(engine.pid), 'the engine to go with the shell');
    await stopShell();
    expect(readJson<{ status: string }>(runStatePath)?.status).toBe('running');

    // The next run is told, and reports its own start.
    const second = await start();
    const status = await invoke<DiagnosticsStatus>(second, 'get_diagnostics_status');
    const record = readJson<{ status: string; startedAt: number }>(runStatePath);
    expect(record?.status).toBe('running');
    expect(record?.startedAt).not.toBe(firstStart);
    expect(status).toMatchObject({ lastRunAbnormal: true, lastRunStartedAt: record?.startedAt });
  });

  it('exit_app leaves a clean record and no child group alive, and the next start reports a normal end', async () => {
    expect(companion, 'a built companion or companion fixture').toBeDefined();
    const running = await start({ STANDIN_ENGINE_GRANDCHILD: '1' });
    const engine = await startEngine(running);
    expect(engine.grandchild_pid).toEqual(expect.any(Number));
    expect(groupMembers(engine.pgid)).toEqual(expect.arrayContaining([engine.pid, engine.grandchild_pid]));

    const companionPid = await startCompanion(running);
    // The companion leads its own group.
    const companionGroup = companionPid;
    expect(groupMembers(companionGroup)).toContain(companionPid);

    const helpers = childrenOf(running.pid).filter((pid) => pid !== engine.pid && pid !== companionPid);
    orphans.push(...helpers);
    // The call never answers, and the driver's own answer may be lost with the shell: only the
    // shell's end says whether it was obeyed.
    await running.driver
      .executeSync(`setTimeout(() => window.__TARNWICK_IPC__.invoke('exit_app', {}), 0); return null;`)
      .catch(() => undefined);
    await until(() => !isAlive(running.pid), 'the shell to exit');
    await until(
      () => groupMembers(engine.pgid).length === 0 && groupMembers(companionGroup).length === 0,
      'both child groups to end',
    );
    expect(readJson<{ status: string; exitedAt?: number }>(runStatePath)).toMatchObject({
      status: 'clean',
      exitedAt: expect.any(Number),
    });
    await stopShell();

    const next = await start();
    const status = await invoke<DiagnosticsStatus>(next, 'get_diagnostics_status');
    expect(status.lastRunAbnormal).toBe(false);
    expect(status.lastRunStartedAt).toBe(readJson<{ startedAt: number }>(runStatePath)?.startedAt);
  });

  it.each(['SIGTERM', 'SIGINT', 'SIGHUP'] as const)('%s ends the shell as exit_app does', async (signal) => {
    const running = await start();
    const engine = await startEngine(running);
    const companionPid = companion ? await startCompanion(running) : undefined;
    orphans.push(...childrenOf(running.pid).filter((pid) => pid !== engine.pid && pid !== companionPid));

    process.kill(running.pid, signal);
    await until(() => !isAlive(running.pid), 'the shell to exit');
    await until(
      () => groupMembers(engine.pgid).length === 0 && (companionPid === undefined || groupMembers(companionPid).length === 0),
      'both child groups to end',
    );
    expect(readJson<{ status: string; exitedAt?: number }>(runStatePath)).toMatchObject({
      status: 'clean',
      exitedAt: expect.any(Number),
    });
    expect(running.output()).toContain(`[tarnwick] ${signal} received, exiting`);
    await stopShell();
  });
});
