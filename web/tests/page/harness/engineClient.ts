// The engine client harness page in Debian's chromium, against the stand-in engine started
// as a real child process on a free port. The page reaches the engine only through the test
// back end's HTTP facility, which streams each answer to it as the stand-in writes it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { createTestBackend, type TestBackend } from '../../../src/ipc/testBackend';
import { ENGINE_STANDIN } from './index';
import { buildTestPage, openTestPage, testPageDist } from './testPages';

export type { EngineClient } from '../engine-client';

/** Where the harness page is built: a folder of its own, never web/dist. */
export const ENGINE_CLIENT_DIST = testPageDist('engine-client');

/** Builds the harness page once per process with the front end's own Vite settings. */
export async function buildEngineClientPage(): Promise<void> {
  await buildTestPage('engine-client');
}

export interface StandinEngine {
  /** "http://127.0.0.1:<port>" */
  readonly url: string;
  readonly child: ChildProcess;
  stop(): Promise<void>;
}

/** Starts the stand-in on port 0 and reads its address from the start line. */
export async function startStandinEngine(env: Record<string, string> = {}): Promise<StandinEngine> {
  if (!existsSync(ENGINE_STANDIN)) throw new Error(`engine stand-in missing: ${ENGINE_STANDIN}; build it first`);
  const child = spawn(ENGINE_STANDIN, ['serve', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let output = '';
  child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));
  const url = await new Promise<string>((done, fail) => {
    child.stdout?.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
      if (match?.[1]) done(match[1]);
    });
    child.on('error', (error) => fail(error));
    child.on('exit', (code) => fail(new Error(`engine stand-in ended with ${code}:\n${output}`)));
  });
  return {
    url,
    child,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise<void>((done) => child.once('exit', () => done()));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

export interface EngineClientHarness {
  page: Page;
  engine: StandinEngine;
  backend: TestBackend;
  close(): Promise<void>;
}

/** The harness page with `get_server_url` answering a fresh stand-in's URL. */
export async function launchEngineClient(options: { env?: Record<string, string> } = {}): Promise<EngineClientHarness> {
  await buildEngineClientPage();
  const engine = await startStandinEngine(options.env);
  try {
    const backend = createTestBackend({ serverUrl: engine.url, config: { deviceId: 'test-device-0001' } });
    const opened = await openTestPage('engine-client', backend, '__engineClient');
    return {
      page: opened.page,
      engine,
      backend,
      async close() {
        await opened.close();
        await engine.stop();
      },
    };
  } catch (error) {
    await engine.stop();
    throw error;
  }
}
