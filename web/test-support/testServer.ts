// The loopback test server of tools/test-server, run as a real child process for
// Vitest: scripted answers by path, and every request (with its body) read back.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

/** A scripted answer, as server.mjs reads it. */
export interface RouteAnswer {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  stall?: boolean;
}

/** A request as the server received it. */
export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  /** The body as UTF-8 text; `length` and `sha256` (hex) tell its exact bytes. */
  body: string;
  length: number;
  sha256: string;
}

export interface TestServer {
  /** "http://127.0.0.1:<port>" */
  readonly url: string;
  /** Requests received so far, in order. */
  requests(): SeenRequest[];
  close(): Promise<void>;
}

const script = resolve(import.meta.dirname, '../../tools/test-server/server.mjs');

/** Starts the server with `routes` ("*" answers every other path, "METHOD /path" one method only). */
export async function startTestServer(routes: Record<string, RouteAnswer>): Promise<TestServer> {
  const dir = mkdtempSync(join(tmpdir(), 'tarnwick-test-server-'));
  const routesFile = join(dir, 'routes.json');
  const logFile = join(dir, 'events.jsonl');
  writeFileSync(routesFile, JSON.stringify(routes));
  const child: ChildProcess = spawn(process.execPath, [script, '--routes', routesFile, '--log', logFile, '--log-bodies'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise<number>((resolvePort, reject) => {
    let seen = '';
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`test server ended with ${code}`)));
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString('utf8');
      const line = seen.split('\n')[0];
      if (seen.includes('\n') && line) resolvePort((JSON.parse(line) as { port: number }).port);
    });
  });
  return {
    url: `http://127.0.0.1:${port}`,
    requests: () =>
      existsSync(logFile)
        ? readFileSync(logFile, 'utf8')
            .split('\n')
            .filter((line) => line !== '')
            .map((line) => JSON.parse(line) as SeenRequest & { event: string })
            .filter((record) => record.event === 'request')
        : [],
    close: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.once('exit', done));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A URL on 127.0.0.1 where nothing listens. */
export async function closedPortUrl(): Promise<string> {
  const server = await startTestServer({});
  await server.close();
  return server.url;
}
