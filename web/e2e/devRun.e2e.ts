// A developer's ./scripts/run as real processes: the stand-in cloud's sign-ins across its own
// restart, a second run while the first one's app is running, then Ctrl+C in the terminal and
// the next start; and a stand-in cloud of another run that ends while this one builds.
import { spawn, type ChildProcess } from 'node:child_process';
import { constants, createPublicKey, publicEncrypt } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { buildCloudEnv } from './support/build-cloud.mjs';
import {
  childrenOf,
  commandLineOf,
  findTopLevelWindow,
  groupMembers,
  isAlive,
  isViewable,
  makeTempHome,
  requestClose,
  runScriptProgram,
  startShell,
  type TempHome,
  makeUntil,
  placeEngineStandin,
  sleep,
} from './support';

const repoRoot = resolve(import.meta.dirname, '..', '..');
const LONG = 1800; // polls of 100 ms: setup and the no-op builds on a loaded machine

interface Run {
  process: ChildProcess;
  output(): string;
  exited: Promise<number | null>;
}

const started: Run[] = [];
const folders: string[] = [];
const homes: TempHome[] = [];

const until = makeUntil(LONG);

/** Starts a program in a process group of its own (a terminal's foreground job), recording its output. */
function startRun(program: string, args: string[], env: Record<string, string>): Run {
  const child = spawn(program, args, {
    cwd: repoRoot,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let output = '';
  child.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
  const exited = new Promise<number | null>((r) => child.once('exit', (code) => r(code)));
  const run = { process: child, output: () => output, exited };
  started.push(run);
  return run;
}

afterEach(async (context) => {
  if (context.task.result?.state === 'fail') {
    for (const run of started) console.error(`--- output of ${run.process.pid} ---\n${run.output().slice(-8000)}`);
  }
  for (const run of started.splice(0)) {
    const pid = run.process.pid;
    if (pid === undefined || run.process.exitCode !== null) continue;
    // The whole group: the script, the app and what they started.
    try {
      process.kill(-pid, 'SIGTERM');
    } catch {
      // gone
    }
    await Promise.race([run.exited, sleep(10_000)]);
  }
  for (const home of homes.splice(0)) await home.removeWhenIdle();
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

describe('the stand-in cloud', () => {
  async function post(url: string, path: string, body: unknown, bearer?: string): Promise<Response> {
    return fetch(`${url}/desktop/manager${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...(bearer ? { authorization: `Bearer ${bearer}` } : {}) },
      body: JSON.stringify(body),
    });
  }

  async function startCloud(stateDir: string): Promise<{ url: string; run: Run }> {
    const run = startRun(process.execPath, [join(repoRoot, 'tools/cloud/main.mjs'), '--port', '0', '--key-dir', stateDir, '--state-dir', stateDir], {});
    const url = await until(() => /^(http:\/\/127\.0\.0\.1:\d+)$/m.exec(run.output())?.[1], 'the cloud address');
    return { url, run };
  }

  async function stopCloud(run: Run): Promise<void> {
    run.process.kill('SIGTERM');
    expect(await run.exited).toBe(0);
  }

  it('keeps accounts and refresh tokens across a restart, in a file that holds no token', async () => {
    const stateDir = mkdtempSync(join(tmpdir(), 'tarnwick-cloud-state-'));
    folders.push(stateDir);
    const payload = { deviceId: 'd-1', hostname: 'h', mac: 'm', clientVersion: '1.5.0', os: 'linux' };

    let { url, run } = await startCloud(stateDir);
    const key = createPublicKey(readFileSync(join(stateDir, 'phone-key.private.pem'), 'utf8'));
    const phoneEnc = publicEncrypt({ key, padding: constants.RSA_PKCS1_PADDING }, Buffer.from('13800138000')).toString('base64');
    expect((await post(url, '/auth/captcha', { ...payload, phoneEnc })).status).toBe(200);
    const codes = (await (await fetch(`${url}/__standin/codes`)).json()) as { code: string }[];
    const code = codes[0]?.code ?? '';
    // The code stands on a line of its own between blank lines.
    expect(run.output()).toContain(`\n\n[stand-in cloud] SMS code for 138****8000: ${code}\n\n`);
    const signedIn = (await (await post(url, '/auth/login', { ...payload, phoneEnc, captcha: code })).json()) as {
      refreshToken: string;
      twId: string;
    };
    await stopCloud(run);
    const saved = readFileSync(join(stateDir, 'sign-in-state.json'), 'utf8');
    expect(saved).not.toContain(signedIn.refreshToken);
    expect(existsSync(join(stateDir, 'sign-in-state.json.tmp'))).toBe(false);

    ({ url, run } = await startCloud(stateDir));
    const refreshed = await post(url, '/auth/refresh', payload, signedIn.refreshToken);
    expect(refreshed.status).toBe(200);
    const answer = (await refreshed.json()) as { refreshToken: string; twId: string };
    expect(answer.twId).toBe(signedIn.twId);
    await stopCloud(run);

    // The rotated-out token stays refused after a restart; the new one is taken.
    ({ url, run } = await startCloud(stateDir));
    expect((await post(url, '/auth/refresh', payload, signedIn.refreshToken)).status).toBe(401);
    expect((await post(url, '/auth/refresh', payload, answer.refreshToken)).status).toBe(200);
    await stopCloud(run);
  });
});

/** The shell's dated log file in `home`, as far as it is written. */
function shellLogOf(home: TempHome): string {
  const logDir = join(home.dataHome, 'com.velbra.tarnwick-desktop', 'logs');
  const name = existsSync(logDir) ? readdirSync(logDir).find((f) => f.startsWith('Tarnwick_')) : undefined;
  return name ? readFileSync(join(logDir, name), 'utf8') : '';
}

describe('./scripts/run', () => {
  // The script starts the normal build's program, also in a sanitised run of these tests.
  const shellProgram = runScriptProgram;

  /** The app started by a run of the script: the shell program among the script's children. */
  const appOf = (run: Run): number | undefined =>
    childrenOf(run.process.pid ?? -1).find((pid) => commandLineOf(pid)[0] === shellProgram);

  const script = join(repoRoot, 'scripts', 'run');
  const runLog = join(repoRoot, 'build', 'run.log');

  it('a second run hands over to the running app and exits 0; Ctrl+C then ends the app cleanly', async () => {
    const home = makeTempHome('tarnwick-dev-run-');
    homes.push(home);
    const env = { ...home.env, ...buildCloudEnv(repoRoot) };
    const runState = join(home.configHome, 'com.velbra.tarnwick-desktop', 'run-state.json');
    // A front end built anew (its page written again) is embedded again: one build step.
    const page = join(repoRoot, 'web', 'dist', 'index.html');
    utimesSync(page, new Date(), new Date());

    // The terminal shows warnings and errors; the app's other lines are in its dated log file.
    const shellLog = (): string => shellLogOf(home);
    const first = startRun(script, [], env);
    await until(() => shellLog().includes('[tarnwick] Tarnwick app 已启动'), 'the first app to start');
    const app = await until(() => appOf(first), 'the first app process');
    const window = await until(() => {
      const id = findTopLevelWindow(app, 'Tarnwick');
      return id && isViewable(id) ? id : undefined;
    }, 'the main window');
    // A hidden page stops, so the boot is awaited first. Closing the window only hides it.
    await until(() => shellLog().includes('[tarnwick] Engine sidecar started'), 'the page to start the engine');
    requestClose(window);
    await until(() => !isViewable(window), 'the window to hide');

    // The first run built its one step; the terminal had a line or two of it, the log all of it.
    const built = readFileSync(runLog, 'utf8');
    expect(built).toMatch(/^\[\d+\/\d+\] Embedding /m);
    const second = startRun(script, [], env);
    expect(await second.exited).toBe(0);
    // A run that hands over says so, and nothing else; its build had nothing to do.
    expect(second.output()).toBe('[run] 已切换到正在运行的窗口 (the app was running already: its window is in front)\n');
    expect(readFileSync(runLog, 'utf8')).not.toContain('Embedding');
    await until(() => shellLog().includes('已经有实例在运行，激活现有窗口'), 'the hand-over');
    await until(() => isViewable(window), 'the window to come back');
    expect(isAlive(app)).toBe(true);

    // The terminal: the hint once, at the start; the app's own lines only where they warn or fail,
    // none longer than a terminal line. The log has each line that is logged and printed once.
    const lines = first.output().split('\n');
    expect(lines[0]).toMatch(/^\[run\] stand-in cloud: http:\/\/127\.0\.0\.1:\d+; the SMS code of a sign-in appears in this terminal/);
    expect(lines.filter((l) => l.includes('appears in this terminal'))).toHaveLength(1);
    // The build in a few lines: its count of steps, where its output is, a step now and then.
    const building = lines.filter((l) => /^\[run\] (building:|building \d|built:)/.test(l));
    expect(building[0]).toMatch(/^\[run\] building: \d+ steps? \(their output is in build\/run\.log\)$/);
    expect(building.at(-1)).toMatch(/^\[run\] built: \d+ steps?$/);
    expect(building.length).toBeLessThanOrEqual(7);
    expect(lines.filter((l) => /^\[\d+\/\d+\] |^http:\/\/|^-- |vite|\.js +\d/.test(l))).toEqual([]);
    // The app and the web view's helper processes run in a group of their own, which the
    // terminal's interrupt does not reach.
    expect(groupMembers(first.process.pid as number).filter((pid) => pid === app || childrenOf(app).includes(pid))).toEqual([]);
    for (const quiet of ['[skills]', '[plugins]', 'init_plugins', 'app 已启动', 'start_engine:', '[engine stdout]', '[engine stderr] INFO', '][info]']) {
      expect(lines.filter((l) => l.includes(quiet))).toEqual([]);
    }
    expect(lines.filter((l) => [...l].length > 201)).toEqual([]);
    const logged = shellLog().split('\n');
    expect(logged.filter((l) => l.endsWith(`[tarnwick] start_engine: resource_dir=${dirname(shellProgram)}`))).toHaveLength(1);
    expect(logged.filter((l) => l.endsWith('[plugins] init_plugins 被调用了！'))).toHaveLength(1);

    // Ctrl+C goes to the terminal's whole foreground group; the script hands it to the app.
    process.kill(-(first.process.pid as number), 'SIGINT');
    expect(await first.exited).toBe(0);
    await until(() => !isAlive(app), 'the app to end');
    expect(shellLog()).toContain('[tarnwick] SIGINT received, exiting');
    expect(JSON.parse(readFileSync(runState, 'utf8'))).toMatchObject({ status: 'clean', exitedAt: expect.any(Number) });
    // A stand-in cloud the script started itself is stopped with it.
    if (!first.output().includes('stand-in cloud: the one already running')) {
      const cloudPort = /^\[run\] stand-in cloud: http:\/\/127\.0\.0\.1:(\d+);/m.exec(first.output())?.[1];
      expect(cloudPort).toBeDefined();
      await expect(fetch(`http://127.0.0.1:${cloudPort}/__standin/codes`)).rejects.toThrow();
    }

    // The next start finds the last run ended cleanly: no abnormal-exit dialog.
    const next = await startShell({ home, prepare: (_home, binDir) => placeEngineStandin(binDir) });
    try {
      await next.waitFor(`document.querySelector('.login-page') !== null`, 'the sign-in page', LONG);
      const status = await next.driver.value<{ lastRunAbnormal: boolean }>(
        `return await window.__TARNWICK_IPC__.invoke('get_diagnostics_status', {});`,
      );
      expect(status.lastRunAbnormal).toBe(false);
      expect(await next.driver.executeSync(`return document.querySelector('.diagnostics-export-dialog') === null;`)).toBe(true);
    } finally {
      await next.stop();
    }
  }, 420_000);

  it("says so when another run's stand-in cloud it was to use has ended by the time the app starts", async () => {
    const home = makeTempHome('tarnwick-dev-run-cloud-');
    homes.push(home);
    const cloudEnv: Record<string, string> = buildCloudEnv(repoRoot);
    const port = cloudEnv.TARNWICK_DEV_CLOUD_PORT;
    expect(port).toBeDefined();
    const env = { ...home.env, ...cloudEnv };
    const cloudUrl = `http://127.0.0.1:${port}`;
    // Another run's cloud that answers the first look and is gone for the second.
    const other = createServer((_request, response) => {
      response.setHeader('connection', 'close');
      response.end('[]');
      other.close();
    });
    await new Promise<void>((listening) => other.listen(Number(port), '127.0.0.1', listening));

    const run = startRun(script, [], env);
    await until(() => shellLogOf(home).includes('[tarnwick] Tarnwick app 已启动'), 'the app to start');
    const lines = run.output().split('\n').filter((l) => l.includes('stand-in cloud'));
    expect(lines).toEqual([
      `[run] stand-in cloud: the one already running on ${cloudUrl}; the SMS code of a sign-in appears in the terminal of the run that started it`,
      `[run] stand-in cloud: the one on ${cloudUrl} has ended; this run starts its own there: the SMS code of a sign-in appears in this terminal`,
    ]);
    expect((await fetch(`${cloudUrl}/__standin/codes`)).status).toBe(200);
    process.kill(-(run.process.pid as number), 'SIGINT');
    expect(await run.exited).toBe(0);
    await expect(fetch(`${cloudUrl}/__standin/codes`)).rejects.toThrow();
  });
});
