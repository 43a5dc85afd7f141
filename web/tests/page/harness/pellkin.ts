// The shell's `start_pellkin` for the page harness: the real companion of this build as a child
// on a free loopback port, admitting the harness page's origin. A second start while the child
// lives answers the same port; the app's close stops it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { freePort } from '../../../e2e/support/processes';
import type { BackendHandler } from '../../../src/ipc/testBackend';

/** The companion the build made. */
export const PELLKIN = resolve(import.meta.dirname, '..', '..', '..', '..', 'build', 'pellkin', 'pellkin');

/** A `start_pellkin` handler that owns its child. */
export interface PellkinHandler extends BackendHandler {
  /** The running child's port, or null. */
  port(): number | null;
  /** The running child, or null. */
  child(): ChildProcess | null;
  stop(): Promise<void>;
}

const alive = (child: ChildProcess | null): child is ChildProcess =>
  child !== null && child.exitCode === null && child.signalCode === null;

/** The handler for a page served from `origin` ("http://127.0.0.1:<port>"). */
export function pellkinHandler(origin: string): PellkinHandler {
  let running: ChildProcess | null = null;
  let runningPort: number | null = null;
  let starting: Promise<number> | null = null;

  async function start(): Promise<number> {
    if (!existsSync(PELLKIN)) throw 'Pellkin binary not found';
    const port = await freePort();
    const child = spawn(PELLKIN, ['--host', '127.0.0.1', '--port', String(port)], {
      stdio: ['ignore', 'ignore', 'ignore'],
      env: { ...process.env, ALLOWED_ORIGINS: origin },
    });
    await new Promise<void>((done, fail) => {
      child.once('spawn', () => done());
      child.once('error', (error) => fail(`Failed to spawn pellkin: ${error.message}`));
    });
    running = child;
    runningPort = port;
    return port;
  }

  const answer = async (): Promise<number> => {
    if (alive(running) && runningPort !== null) return runningPort;
    starting ??= start().finally(() => (starting = null));
    return starting;
  };
  return Object.assign(answer, {
    port: () => (alive(running) ? runningPort : null),
    child: () => running,
    async stop() {
      const child = running;
      running = null;
      runningPort = null;
      if (!alive(child)) return;
      const ended = new Promise<void>((done) => child.once('exit', () => done()));
      child.kill('SIGTERM');
      await ended;
    },
  });
}
