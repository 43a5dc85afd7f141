// The README as a new user reads it: the two commands it gives, and `./scripts/run` in a fresh
// home on this display, from its first lines to Ctrl+C in the terminal.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { constants, createPublicKey, publicEncrypt } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { buildCloudEnv } from './support/build-cloud.mjs';
import { appFolders, childrenOf, commandLineOf, findTopLevelWindow, isAlive, isViewable, makeTempHome, runScriptProgram, terminate, until, windowFacts } from './support';

const repoRoot = resolve(import.meta.dirname, '..', '..');
const LONG = 1800; // polls of 100 ms: setup and the no-op builds on a loaded machine
const home = makeTempHome('tarnwick-readme-run-', { separateConfigHome: true });
let script: ChildProcess | undefined;

afterAll(async () => {
  if (script?.pid !== undefined && script.exitCode === null) {
    try {
      process.kill(-script.pid, 'SIGTERM');
    } catch {
      // gone
    }
  }
  await home.removeWhenIdle();
});

/** The processes below `pid`, all generations. */
function descendants(pid: number): number[] {
  const direct = childrenOf(pid);
  return [...direct, ...direct.flatMap(descendants)];
}

/** The shell's log of the day in the test's home, empty before the first start. */
function shellLog(): string {
  const { logDir } = appFolders(home);
  const name = (() => {
    try {
      return readdirSync(logDir).find((f) => f.startsWith('Tarnwick_'));
    } catch {
      return undefined;
    }
  })();
  return name ? readFileSync(join(logDir, name), 'utf8') : '';
}

describe('the README', () => {
  it('gives ./scripts/run and ./scripts/test, the first under a private X server, the long sanitised run, and no other command', () => {
    const readme = readFileSync(join(repoRoot, 'README.md'), 'utf8');
    expect(readme).not.toContain('```');
    const spans = [...readme.matchAll(/`([^`]+)`/g)].map((m) => m[1]!);
    const commands = spans.filter((s) => /^(\.\/|sudo |npm |npx |node |cmake |make |apt|bash |sh )/.test(s));
    expect([...new Set(commands)].sort()).toEqual(['./scripts/run', './scripts/test', './scripts/test-sanitized', './scripts/with-xvfb ./scripts/run']);
  });

  it("./scripts/run's terminal lines: the npm install said before it starts, the step line as wide as the terminal", () => {
    // The lines as setup and the build print them, read by the run's progress in a terminal 200
    // columns wide whose standard input is a pipe, as in the run.
    const step = `Building CXX object ${'desktop/src/a_rather_long_path/'.repeat(8)}x.cpp.o`;
    const script = [
      'log=$(mktemp); log_shown=build/run.log',
      'source scripts/run-progress.bash',
      `printf '%s\\n' "setup: installing the front end's npm packages (npm ci)" "[1/2] ${step}" "[2/2] Linking" | show_progress`,
    ].join('; ');
    const inTerminal = [
      'import fcntl, os, pty, struct, sys, termios',
      'pid, fd = pty.fork()',
      'if pid == 0:',
      '    fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))',
      '    os.execvp("bash", ["bash", "-c", sys.argv[1]])',
      'out = b""',
      'while True:',
      '    try: chunk = os.read(fd, 4096)',
      '    except OSError: break',
      '    if not chunk: break',
      '    out += chunk',
      'sys.stdout.write(out.decode())',
    ].join('\n');
    const run = spawnSync('python3', ['-c', inTerminal, script], { cwd: repoRoot, encoding: 'utf8', timeout: 60_000 });
    expect(run.status).toBe(0);
    // A line cleared in place (ESC [K) ends a line as a carriage return does.
    const lines = run.stdout.replaceAll('\x1b[K', '\r').split(/\r\n|\r/).filter(Boolean);
    expect(lines).toContain("[run] installing the front end's npm packages (npm ci): the installer's output is in build/run.log");
    const shownStep = lines.find((line) => line.startsWith('[run] building 1/2: '));
    expect(shownStep).toBe(`[run] building 1/2: ${step}`.slice(0, 199));
    expect(lines.at(-1)).toBe('[run] built: 2 steps');
  });

  it('./scripts/run without an X display says so before it sets up or builds anything', () => {
    const env: Record<string, string | undefined> = { ...process.env, ...home.env, ...buildCloudEnv(repoRoot) };
    delete env.DISPLAY;
    const run = spawnSync(join(repoRoot, 'scripts', 'run'), [], { cwd: repoRoot, env, encoding: 'utf8', timeout: 60_000 });
    expect(run.status).toBe(1);
    expect(run.stderr.trim()).toBe(
      '[run] no X display: DISPLAY is not set; the app needs an X11 session (without one: ./scripts/with-xvfb ./scripts/run)',
    );
    expect(run.stdout).toBe('');
  });

  it('./scripts/run starts the app on the stand-ins in a fresh home, and Ctrl+C ends every part of it', { timeout: 600_000 }, async () => {
    const env = { ...process.env, ...home.env, ...buildCloudEnv(repoRoot) };
    // A terminal's foreground job: a process group of its own.
    script = spawn(join(repoRoot, 'scripts', 'run'), [], { cwd: repoRoot, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let output = '';
    script.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
    script.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
    const exited = new Promise<number | null>((done) => script?.once('exit', (code) => done(code)));
    const scriptPid = script.pid!;
    try {
      await until(() => output.includes('[run] engine: the stand-in engine (build/tools/engine_standin)'), 'the engine line', 3 * LONG);
      const cloudUrl = await until(
        () => /^\[run\] stand-in cloud: (http:\/\/127\.0\.0\.1:\d+); the SMS code of a sign-in appears in this terminal/m.exec(output)?.[1],
        "the stand-in cloud's line",
        LONG,
      );

      const shellProgram = runScriptProgram;
      const app = await until(
        () => childrenOf(scriptPid).find((pid) => commandLineOf(pid)[0] === shellProgram),
        'the app',
        LONG,
      );
      const window = await until(() => {
        const id = findTopLevelWindow(app, 'Tarnwick');
        return id && isViewable(id) ? id : undefined;
      }, 'the main window', LONG);
      expect(windowFacts(window)).toMatchObject({ width: 1200, height: 800 });
      await until(() => shellLog().includes('[登录页] 已注册退出确认监听器'), "the sign-in page's quit listener", LONG);

      // A code request as the sign-in page sends it: the number encrypted with the build's public key.
      const key = createPublicKey(readFileSync(join(repoRoot, 'build', 'dev-cloud', 'phone-key.private.pem'), 'utf8'));
      const phoneEnc = publicEncrypt({ key, padding: constants.RSA_PKCS1_PADDING }, Buffer.from('13800138000')).toString('base64');
      const payload = { deviceId: 'readme-run', hostname: 'h', mac: 'm', clientVersion: '1.5.0', os: 'linux', phoneEnc };
      const asked = await fetch(`${cloudUrl}/desktop/manager/auth/captcha`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(payload),
      });
      expect(asked.status).toBe(200);
      await until(() => /\[stand-in cloud\] SMS code for 138\*\*\*\*8000: \d{6}\n/.test(output), 'the code in the terminal', LONG);

      // Ctrl+C as a terminal sends it: SIGINT to the whole foreground group.
      const engine = await until(() => descendants(app).find((pid) => commandLineOf(pid)[1] === 'serve'), 'the engine');
      const everything = [scriptPid, ...descendants(scriptPid)];
      expect(everything).toContain(engine);
      process.kill(-scriptPid, 'SIGINT');
      await exited;
      await until(() => everything.every((pid) => !isAlive(pid)) || undefined, 'the script, the app, the engine and the cloud to end', LONG);
      await expect(fetch(`${cloudUrl}/__standin/codes`)).rejects.toThrow();
    } catch (error) {
      console.error(`--- ./scripts/run output ---\n${output.slice(-8000)}`);
      await terminate([scriptPid, ...descendants(scriptPid)]);
      throw error;
    }
  });

  it('./scripts/with-xvfb ./scripts/run: Ctrl+C ends the app as its own quit does, before its private X server goes', { timeout: 600_000 }, async () => {
    const env: Record<string, string | undefined> = { ...process.env, ...home.env, ...buildCloudEnv(repoRoot) };
    delete env.DISPLAY;
    const runState = join(appFolders(home).configDir, 'run-state.json');
    const logBefore = shellLog().length;
    script = spawn(join(repoRoot, 'scripts', 'with-xvfb'), [join(repoRoot, 'scripts', 'run')], {
      cwd: repoRoot,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let output = '';
    script.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
    script.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
    const exited = new Promise<number | null>((done) => script?.once('exit', (code) => done(code)));
    const scriptPid = script.pid!;
    try {
      const xServer = await until(() => childrenOf(scriptPid).find((pid) => commandLineOf(pid)[0] === 'Xvfb'), 'the X server', LONG);
      const shellProgram = runScriptProgram;
      const app = await until(() => descendants(scriptPid).find((pid) => commandLineOf(pid)[0] === shellProgram), 'the app', 3 * LONG);
      await until(() => shellLog().slice(logBefore).includes('[登录页] 已注册退出确认监听器'), 'the sign-in page', LONG);
      expect(JSON.parse(readFileSync(runState, 'utf8'))).toMatchObject({ status: 'running' });

      // Ctrl+C as a terminal sends it: SIGINT to the whole foreground group.
      process.kill(-scriptPid, 'SIGINT');
      expect(await exited).toBe(0);
      expect(JSON.parse(readFileSync(runState, 'utf8'))).toMatchObject({ status: 'clean', exitedAt: expect.any(Number) });
      expect(output).not.toMatch(/cannot open display|Gdk-ERROR|X connection/i);
      await until(() => (!isAlive(app) && !isAlive(xServer)) || undefined, 'the app and the X server to end', LONG);
    } catch (error) {
      console.error(`--- ./scripts/with-xvfb ./scripts/run output ---\n${output.slice(-8000)}`);
      await terminate([scriptPid, ...descendants(scriptPid)]);
      throw error;
    }
  });
});
