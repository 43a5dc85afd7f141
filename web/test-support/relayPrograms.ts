// The relay's test programs from the build: the test origin and the relay host.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

const toolsDir = join(resolve(import.meta.dirname, '..', '..'), 'build', 'tools', 'bin');

/** Where a relay test program lies: the normal build's, also in a sanitised run. */
export function relayProgram(name: string): string {
  return join(toolsDir, name);
}

/** Sends SIGTERM, then SIGKILL when the program is still there after a grace period. */
async function terminate(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise<void>((done) => child.once('exit', () => done()));
  child.kill('SIGTERM');
  const grace = setTimeout(() => child.kill('SIGKILL'), 3000);
  await ended;
  clearTimeout(grace);
}

export interface Program {
  /** The first stdout line that matched the awaited pattern's capture. */
  readonly value: string;
  /** Its process id. */
  readonly pid: number | undefined;
  /** Everything it printed so far, both streams. */
  output(): string;
  stop(): Promise<void>;
}

/** Starts a program from build/tools/bin and waits for a stdout line matching `pattern`. */
async function startProgram(name: string, args: string[], pattern: RegExp): Promise<Program> {
  const binary = relayProgram(name);
  if (!existsSync(binary)) throw new Error(`${binary} not found; build it first (scripts/build)`);
  const child: ChildProcess = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const stop = async (): Promise<void> => {
    await terminate(child);
  };
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
  const value = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`${name} printed no ready line:\n${output}`)), 15_000);
    child.stdout?.on('data', (chunk: Buffer) => {
      output += chunk.toString('utf8');
      const match = output.split('\n').map((line) => pattern.exec(line)).find((m) => m !== null);
      if (match) {
        clearTimeout(timer);
        done(match[1] ?? match[0]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${name} ended with ${code}:\n${output}`));
    });
  }).catch(async (error: unknown) => {
    await stop();
    throw error;
  });
  return { value, pid: child.pid, output: () => output, stop };
}

/** The test origin; `value` is its HTTP origin, "http://127.0.0.1:<port>". */
export function startRelayOrigin(): Promise<Program> {
  return startProgram('relay_origin', [], /^http (127\.0\.0\.1:\d+)$/).then((p) => ({
    ...p,
    value: `http://${p.value}`,
  }));
}

/** The relay library alone for `origin`; `value` is its base URL. */
export function startRelayHost(origin: string, token: string, deviceId: string): Promise<Program> {
  return startProgram(
    'relay_host',
    ['--origin', origin, '--token', token, '--device-id', deviceId],
    /^(http:\/\/127\.0\.0\.1:\d+)$/,
  );
}
