// Launches the built front end in Debian's chromium with the test back end
// installed as the page's bridge before any page script runs.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer as createHttpServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { freePort } from '../../../e2e/support/processes';
import type { AppConfig, SystemInfo } from '../../../src/api/types';
import { createTestBackend, type BackendHandler, type LogRecord, type TestBackend } from '../../../src/ipc/testBackend';
import type { PageBridge } from '../../../src/ipc/bridge';
import {
  answerBodyRequest,
  BODY_PATH_PREFIX,
  fakeShell,
  readBodyAddress,
  TEST_LAUNCH_SECRET,
  type FakeBodyRoute,
  type RecordedCall,
} from '../../../src/ipc/testing';
import { bridgeScript } from './bridgeScript';
import { openContext } from './browsers';
import { whatPageShows } from './failedPages';
import { markTourShownIn, tourShownHandlers } from './guideTour';
import { laneCloudUrl, laneHostRule } from './lanes';
import { LONG } from './patience';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
/** The stand-in engine that the shell's build places under build/tools. */
export const ENGINE_STANDIN = resolve(webDir, '..', 'build', 'tools', 'engine_standin');

export interface LaunchOptions {
  /** Built front end to serve; default the tests' own page build. */
  folder?: string;
  config?: Partial<AppConfig> | null;
  systemInfo?: SystemInfo;
  /**
   * Per-test handlers, or a function of the page's origin that makes them. A handler with a
   * `stop` member (such as `pellkinHandler`'s) is stopped when the app closes.
   */
  handlers?: Record<string, BackendHandler> | ((page: { origin: string }) => Record<string, BackendHandler>);
  /** The hash to open, e.g. "#/about". */
  hash?: string;
  /** The folder the page's file commands may reach (see the test back end's `fsRoot`). */
  fsRoot?: string;
  /** Environment of the stand-in engine on top of the test process's own (its knobs). */
  engineEnv?: Record<string, string>;
  /** The base URL the relay commands answer (`start_vnc_proxy`). */
  relayBaseUrl?: string;
  /** A script run in the page before its own, e.g. to place fixtures that other parts of the page will own. */
  initScript?: string;
  /** Lets the one-time guide tour show; without it the tour reads as shown (it covers the page). */
  guideTour?: boolean;
}

export interface LaunchedApp {
  page: Page;
  /** The page's origin, "http://127.0.0.1:<port>". */
  origin: string;
  backend: TestBackend;
  calls: RecordedCall[];
  logs: LogRecord[];
  /** Sends a framework event to the page. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** The engine child started by `start_engine`, if any. */
  engine(): ChildProcess | null;
  /** The last lines the engine wrote, for a failure's message. */
  engineOutput(): string;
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

/** Answers the reserved path of bodies from `bodies` as the shell's scheme does. */
async function serveBody(
  req: IncomingMessage,
  res: ServerResponse,
  bodies: ((facility: string) => FakeBodyRoute | undefined) | undefined,
  origin: string,
): Promise<void> {
  const address = readBodyAddress(`${origin}${new URL(req.url ?? '/', 'http://x').pathname}`, origin);
  const stopped = new AbortController();
  res.on('close', () => stopped.abort());
  const body = async (): Promise<Uint8Array> => {
    const parts: Buffer[] = [];
    for await (const part of req) parts.push(part as Buffer);
    return new Uint8Array(Buffer.concat(parts));
  };
  const answer = address
    ? await answerBodyRequest(bodies?.(address.facility), address, req.method ?? 'GET', body, stopped.signal)
    : new Response(null, { status: 404 });
  res.writeHead(answer.status, Object.fromEntries(answer.headers));
  if (!answer.body) {
    res.end();
    return;
  }
  const reader = answer.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      res.write(value);
    }
    res.end();
  } catch {
    // A body that did not end whole: the page's read fails as with the shell.
    res.destroy();
  }
}

/** Serves a built front end folder on a loopback port of its own, and the reserved body path from `bodies`. */
export function serveFolder(folder: string, bodies?: (facility: string) => FakeBodyRoute | undefined): Promise<Server> {
  const server = createHttpServer((req, res) => {
    if ((req.url ?? '').startsWith(BODY_PATH_PREFIX)) {
      const { port } = server.address() as AddressInfo;
      void serveBody(req, res, bodies, `http://127.0.0.1:${port}`);
      return;
    }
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

/** What the binding answers a call from any frame but the top one: the shell gives frames no bindings. */
export const FRAME_REFUSAL = 'the desktop bindings belong to the top frame';

/**
 * Makes `backend` the page's bridge: the bindings installed before any page script runs, answered
 * in Node. The browser puts the binding and the script into every frame; only the top frame's
 * calls are answered, as the shell gives the bindings to the top frame alone.
 */
export async function bindBackend(page: Page, backend: TestBackend): Promise<void> {
  const shell = fakeShell({
    windowLabel: 'main',
    answer: (cmd, body) => backend.invoke(cmd, body),
    deliver: (message) =>
      void page
        .evaluate((m) => (window as unknown as { __TARNWICK_IPC__: PageBridge }).__TARNWICK_IPC__.__deliver(m), message)
        .catch(() => undefined),
    bodyOrigin: backend.state.bodyOrigin,
  });
  backend.bodyRoutes.set('call', shell.bodies);
  await page.exposeBinding('__tarnwickBackend', (source, text: string) =>
    source.frame !== page.mainFrame() ? { ok: false, value: FRAME_REFUSAL } : shell.post(text),
  );
  await page.addInitScript(bridgeScript(TEST_LAUNCH_SECRET));
}

/**
 * Waits until the app has mounted (the framework marks the element it mounted on). The entry
 * mounts before the page's load ends, so a page that has loaded without mounting and has thrown
 * fails the launch at once, with the same message in every test: the run then ends after two
 * files instead of a wait's patience per test.
 */
async function untilMounted(page: Page, bootErrors: string[]): Promise<void> {
  const deadline = Date.now() + LONG.timeout;
  for (;;) {
    const state = await page
      .evaluate(() => ({
        mounted: Boolean((document.querySelector('#app') as { __vue_app__?: unknown } | null)?.__vue_app__),
        loaded: document.readyState === 'complete',
      }))
      .catch(() => ({ mounted: false, loaded: false }));
    if (state.mounted) return;
    if (state.loaded && bootErrors.length > 0) throw new Error(`the page did not mount: ${bootErrors[0]}`);
    if (Date.now() >= deadline) throw new Error(`the page did not mount within ${LONG.timeout / 1000} s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function launchApp(options: LaunchOptions = {}): Promise<LaunchedApp> {
  // The page build made by the tests' global setup, pointed at the stand-in cloud.
  const folder = resolve(options.folder ?? join(webDir, '..', 'build', 'page-dist'));
  let backendRef: TestBackend | undefined;
  const server = await serveFolder(folder, (facility) => backendRef?.bodyRoutes.get(facility));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const enginePort = await freePort();
  let child: ChildProcess | null = null;
  // The engine logs each request: a pipe nobody read would fill and stop it in its next write.
  let engineTail = '';
  const keepTail = (chunk: Buffer): void => {
    engineTail = (engineTail + chunk.toString()).slice(-4000);
  };

  // Started as the shell starts the engine; a second start while it runs starts nothing.
  const startEngine: BackendHandler = async () => {
    if (child && child.exitCode === null && child.signalCode === null) return null;
    if (!existsSync(ENGINE_STANDIN)) throw `engine stand-in missing: ${ENGINE_STANDIN}`;
    const started = spawn(ENGINE_STANDIN, ['serve', '--port', String(enginePort), '--print-logs'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...options.engineEnv },
    });
    child = started;
    started.stderr?.on('data', keepTail);
    await new Promise<void>((resolveStart, reject) => {
      let seen = '';
      started.stdout?.on('data', (chunk: Buffer) => {
        keepTail(chunk);
        seen += chunk.toString();
        if (seen.includes('listening on')) resolveStart();
      });
      started.on('error', (error) => reject(String(error)));
      started.on('exit', (code) => reject(`engine exited with ${code}`));
    });
    return null;
  };

  const given = typeof options.handlers === 'function' ? options.handlers({ origin }) : (options.handlers ?? {});
  if (!options.guideTour && options.fsRoot) markTourShownIn(options.fsRoot);
  const own = !options.guideTour && !options.fsRoot ? { ...tourShownHandlers(), ...given } : given;
  const stopHandlers = async (): Promise<void> => {
    for (const handler of Object.values(own) as Array<BackendHandler & { stop?: () => Promise<void> }>) {
      await handler.stop?.().catch(() => undefined);
    }
  };
  const backend = createTestBackend({
    config: options.config,
    systemInfo: options.systemInfo,
    serverUrl: `http://127.0.0.1:${enginePort}`,
    handlers: { start_engine: startEngine, ...own },
    fsRoot: options.fsRoot,
    relayBaseUrl: options.relayBaseUrl,
    bodyOrigin: origin,
    hostRules: laneHostRule(),
  });
  backendRef = backend;

  let opened: Awaited<ReturnType<typeof openContext>> | null = null;
  try {
    opened = await openContext();
    const page = await opened.context.newPage();
    // Every action and wait that names no time-out of its own.
    page.setDefaultTimeout(LONG.timeout);
    await bindBackend(page, backend);
    if (options.initScript) await page.addInitScript(options.initScript);
    const bootErrors: string[] = [];
    page.on('pageerror', (error) => bootErrors.push(error.message));
    await page.goto(`${origin}/index.html${options.hash ?? ''}`);
    await untilMounted(page, bootErrors);
    const browser = opened;
    return {
      page,
      origin,
      backend,
      calls: backend.calls,
      logs: backend.logs,
      emit: (event, payload) =>
        page.evaluate(
          ([e, p]) => (window as unknown as { __TARNWICK_IPC__: PageBridge }).__TARNWICK_IPC__.__deliver({ event: e, payload: p }),
          [event, payload] as const,
        ),
      engine: () => child,
      engineOutput: () => engineTail,
      startEngine,
      close: async () => {
        await browser.close();
        child?.kill('SIGKILL');
        await stopHandlers();
        await new Promise<void>((r) => server.close(() => r()));
      },
    };
  } catch (error) {
    await opened?.close().catch(() => undefined);
    (child as ChildProcess | null)?.kill('SIGKILL');
    await stopHandlers();
    server.close();
    throw error;
  }
}

export { LONG };

export { STAND_IN_CLOUD_URL } from './cloudPort';
export { laneCloudUrl } from './lanes';

/** Sends one control request to this lane's stand-in cloud (reset, fixture, fail, codes, requests). */
export async function standIn(route: string, body?: unknown): Promise<unknown> {
  const answer = await globalThis.fetch(`${laneCloudUrl()}/__standin/${route}`, {
    method: body === undefined && route !== 'reset' && route !== 'revoke-refresh' ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.json();
}

/** What the app shows and what its engine did, for the message of a wait that gave up. */
async function describeApp(app: LaunchedApp): Promise<string> {
  const shown = (await whatPageShows(app.page)).replace(/\s+/g, ' ').slice(0, 400);
  const engine = app.engine();
  const state = !engine ? 'never started' : engine.exitCode === null && engine.signalCode === null ? 'running' : `ended (${engine.exitCode ?? engine.signalCode})`;
  const calls = app.calls.slice(-8).map((call) => call.cmd).join(', ');
  return `the page shows ${shown}; the engine ${state}, its last lines:\n${app.engineOutput()}\nthe last calls to the shell: ${calls}`;
}

/** Signs in on the sign-in page the way a user does, with the code the stand-in issued. */
export async function signInOnPage(app: LaunchedApp, phone = '13800138000'): Promise<string> {
  const { page } = app;
  await page.waitForSelector('.login-page', LONG).catch(async (error: unknown) => {
    throw new Error(`the sign-in page did not show; ${await describeApp(app)}`, { cause: error });
  });
  await page.fill('.login-phone input', phone);
  // The cloud lives through the whole run: an earlier sign-in's code for this phone is still listed,
  // and the page starts its countdown before its request reaches the cloud. Only a code issued
  // after this send is this send's.
  const codesFor = async () => ((await standIn('codes')) as { phone: string; code: string }[]).filter((c) => c.phone === phone);
  const issuedBefore = (await codesFor()).length;
  await page.click('.login-send');
  await page.waitForSelector('.login-countdown');
  let code = '';
  for (let i = 0; i < LONG.timeout / 100 && !code; i += 1) {
    const codes = await codesFor();
    code = codes.length > issuedBefore ? codes.at(-1)!.code : '';
    if (!code) await new Promise((r) => setTimeout(r, 100));
  }
  if (!code) throw new Error(`the stand-in cloud issued no SMS code for ${phone} within ${LONG.timeout} ms of the send`);
  await page.fill('.login-captcha input', code);
  await page.click('.login-agree-box');
  await page.click('.login-submit');
  return code;
}
export { pellkinHandler, PELLKIN, type PellkinHandler } from './pellkin';
