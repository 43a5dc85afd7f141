// Launches the built front end in Debian's chromium with the test back end
// installed as the page's bridge before any page script runs.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer as createHttpServer, type Server } from 'node:http';
import { createServer as createNetServer, type AddressInfo } from 'node:net';
import { extname, join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import type { AppConfig, SystemInfo } from '../../../src/api/types';
import { createTestBackend, type BackendHandler, type LogRecord, type TestBackend } from '../../../src/ipc/testBackend';
import type { RecordedCall } from '../../../src/ipc/testing';
import { bridgeScript } from './bridgeScript';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
/** The stand-in engine that the shell's build places under build/tools. */
export const ENGINE_STANDIN = resolve(webDir, '..', 'build', 'tools', 'engine_standin');

export interface LaunchOptions {
  /** Built front end to serve; default the tests' own page build. */
  folder?: string;
  config?: Partial<AppConfig> | null;
  systemInfo?: SystemInfo;
  handlers?: Record<string, BackendHandler>;
  /** The hash to open, e.g. "#/about". */
  hash?: string;
  /** The folder the page's file commands may act in (real files). */
  fsRoot?: string;
  /** Environment of the stand-in engine on top of the test process's own (its knobs). */
  engineEnv?: Record<string, string>;
  /** The base URL the relay commands answer (`start_vnc_proxy`). */
  relayBaseUrl?: string;
  /** A script run in the page before its own, e.g. to place fixtures that other parts of the page will own. */
  initScript?: string;
}

export interface LaunchedApp {
  page: Page;
  backend: TestBackend;
  calls: RecordedCall[];
  logs: LogRecord[];
  /** Sends a framework event to the page. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** The engine child started by `start_engine`, if any. */
  engine(): ChildProcess | null;
  /** The harness's own `start_engine` handler, to put back after an override. */
  startEngine: BackendHandler;
  close(): Promise<void>;
}

const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.wasm': 'application/wasm',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

/** Serves a built front end folder on a loopback port of its own. */
export function serveFolder(folder: string): Promise<Server> {
  const server = createHttpServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = join(folder, path === '/' ? 'index.html' : path);
    if (!file.startsWith(folder) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

async function freePort(): Promise<number> {
  const probe = createNetServer();
  await new Promise<void>((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address() as AddressInfo;
  await new Promise<void>((r) => probe.close(() => r()));
  return port;
}

const toWire = (value: unknown): unknown => {
  if (value instanceof Uint8Array) return { __b64: Buffer.from(value).toString('base64') };
  return value;
};
const fromWire = (value: unknown): unknown => {
  if (value && typeof value === 'object' && '__b64' in (value as object)) {
    return new Uint8Array(Buffer.from((value as { __b64: string }).__b64, 'base64'));
  }
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fromWire(v)]));
  }
  return value;
};

/** Makes `backend` the page's bridge: installed before any page script runs, answered in Node. */
export async function bindBackend(page: Page, backend: TestBackend): Promise<void> {
  await page.exposeBinding('__tarnwickBackend', async (_source, cmd: string, body: unknown) => {
    try {
      return { ok: true, value: toWire(await backend.invoke(cmd, fromWire(body) as Record<string, unknown>)) };
    } catch (error) {
      return { ok: false, value: toWire(error instanceof Error ? error.message : error) };
    }
  });
  await page.addInitScript(bridgeScript);
}

export async function launchApp(options: LaunchOptions = {}): Promise<LaunchedApp> {
  // The page build made by the tests' global setup, pointed at the stand-in cloud.
  const folder = resolve(options.folder ?? join(webDir, '..', 'build', 'page-dist'));
  const server = await serveFolder(folder);
  const enginePort = await freePort();
  let child: ChildProcess | null = null;

  // Started as the shell starts the engine; a second start while it runs starts nothing.
  const startEngine: BackendHandler = async () => {
    if (child && child.exitCode === null && child.signalCode === null) return null;
    if (!existsSync(ENGINE_STANDIN)) throw `engine stand-in missing: ${ENGINE_STANDIN}`;
    const started = spawn(ENGINE_STANDIN, ['serve', '--port', String(enginePort), '--print-logs'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...options.engineEnv },
    });
    child = started;
    await new Promise<void>((resolveStart, reject) => {
      let seen = '';
      started.stdout?.on('data', (chunk: Buffer) => {
        seen += chunk.toString();
        if (seen.includes('listening on')) resolveStart();
      });
      started.on('error', (error) => reject(String(error)));
      started.on('exit', (code) => reject(`engine exited with ${code}`));
    });
    return null;
  };

  const backend = createTestBackend({
    config: options.config,
    systemInfo: options.systemInfo,
    serverUrl: `http://127.0.0.1:${enginePort}`,
    fsRoot: options.fsRoot,
    relayBaseUrl: options.relayBaseUrl,
    handlers: { start_engine: startEngine, ...(options.handlers ?? {}) },
  });

  let browser: Browser | null = null;
  try {
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
    const page = await browser.newPage();
    await bindBackend(page, backend);
    if (options.initScript) await page.addInitScript(options.initScript);
    const { port } = server.address() as AddressInfo;
    await page.goto(`http://127.0.0.1:${port}/index.html${options.hash ?? ''}`);
    const opened = browser;
    return {
      page,
      backend,
      calls: backend.calls,
      logs: backend.logs,
      emit: (event, payload) =>
        page.evaluate(([e, p]) => (window as unknown as { __tarnwickDeliver(e: unknown, p: unknown): void }).__tarnwickDeliver(e, p), [event, payload] as const),
      engine: () => child,
      startEngine,
      close: async () => {
        await opened.close();
        child?.kill('SIGKILL');
        await new Promise<void>((r) => server.close(() => r()));
      },
    };
  } catch (error) {
    await browser?.close();
    (child as ChildProcess | null)?.kill('SIGKILL');
    server.close();
    throw error;
  }
}

/** Address of the stand-in cloud the page tests' build points at. */
export const STAND_IN_CLOUD_URL = `http://127.0.0.1:${process.env.TARNWICK_DEV_CLOUD_PORT ?? 18620}`;

/** Sends one control request to the stand-in cloud (reset, fixture, fail, codes, requests). */
export async function standIn(route: string, body?: unknown): Promise<unknown> {
  const answer = await globalThis.fetch(`${STAND_IN_CLOUD_URL}/__standin/${route}`, {
    method: body === undefined && route !== 'reset' && route !== 'revoke-refresh' ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.json();
}

/** Signs in on the sign-in page the way a user does, with the code the stand-in issued. */
export async function signInOnPage(app: LaunchedApp, phone = '13800138000'): Promise<string> {
  const { page } = app;
  await page.waitForSelector('.login-page', { timeout: 30_000 });
  await page.fill('.login-phone input', phone);
  await page.click('.login-send');
  await page.waitForSelector('.login-countdown');
  let code = '';
  for (let i = 0; i < 50 && !code; i += 1) {
    const codes = (await standIn('codes')) as { phone: string; code: string }[];
    code = codes.filter((c) => c.phone === phone).at(-1)?.code ?? '';
    if (!code) await new Promise((r) => setTimeout(r, 100));
  }
  await page.fill('.login-captcha input', code);
  await page.click('.login-agree-box');
  await page.click('.login-submit');
  return code;
}
