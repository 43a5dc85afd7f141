// The engine client harness page in Debian's chromium, against the stand-in engine started
// as a real child process on a free port. The page reaches the engine only through the test
// back end's HTTP facility, which streams each answer to it as the stand-in writes it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { createTestBackend, type TestBackend } from '../../../src/ipc/testBackend';
import { bindBackend, ENGINE_STANDIN, serveFolder } from './index';

export type { EngineClient } from '../engine-client';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
/** Where the harness page is built: a folder of its own, never web/dist. */
export const ENGINE_CLIENT_DIST = resolve(webDir, '..', 'build', 'engine-client-dist');

let built: Promise<void> | null = null;

/** Builds the harness page once per process with the front end's own Vite settings. */
export function buildEngineClientPage(): Promise<void> {
  built ??= build({
    root: webDir,
    logLevel: 'warn',
    build: {
      outDir: ENGINE_CLIENT_DIST,
      emptyOutDir: true,
      rollupOptions: { input: resolve(webDir, 'tests', 'page', 'engine-client.html') },
    },
  }).then(() => undefined);
  return built;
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
  let server: Server | null = null;
  let browser: Browser | null = null;
  try {
    let backendRef: TestBackend | undefined;
    server = await serveFolder(ENGINE_CLIENT_DIST, () => backendRef?.bodies);
    const backend = createTestBackend({
      serverUrl: engine.url,
      config: { deviceId: 'test-device-0001' },
      bodyOrigin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    });
    backendRef = backend;
    browser = await chromium.launch({
      executablePath: process.env.TARNWICK_CHROMIUM_BIN ?? '/usr/bin/chromium',
      headless: true,
    });
    const page = await browser.newPage();
    await bindBackend(page, backend);
    const { port } = server.address() as AddressInfo;
    await page.goto(`http://127.0.0.1:${port}/tests/page/engine-client.html`);
    await page.waitForFunction(() => '__engineClient' in window);
    const opened = { browser, server };
    return {
      page,
      engine,
      backend,
      async close() {
        await opened.browser.close();
        await engine.stop();
        await new Promise<void>((r) => opened.server.close(() => r()));
      },
    };
  } catch (error) {
    await browser?.close();
    server?.close();
    await engine.stop();
    throw error;
  }
}
