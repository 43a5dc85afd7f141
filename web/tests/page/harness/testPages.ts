// Test pages of tests/page built with the front end's own Vite settings, each
// into a folder of its own under build/ (never web/dist), once per process.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build, type InlineConfig } from 'vite';
import { isAlive } from '../../../e2e/support/processes';
import type { TestBackend } from '../../../src/ipc/testBackend';
import { pointBuildsAtStandIn } from './cloudPort';
import { bindBackend, serveFolder } from './index';
import { laneBrowserArgs } from './lanes';
import { LONG } from './patience';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
const builds = new Map<string, Promise<string>>();

/**
 * A build as the shipped one: Vite takes its mode from NODE_ENV when that is set,
 * and Vitest and vite-node set it, which would bundle the framework's development
 * runtime (slower, with checks the program never runs).
 */
export async function productionBuild(config: InlineConfig): Promise<void> {
  // A folder built from the same inputs by an earlier process (the page tests, then the
  // benchmarks that use the same pages) is used as it is: a build costs a minute on two cores.
  const outDir = config.build?.outDir;
  if (!outDir) return viteProductionBuild(config);
  // Inside the folder, so that a folder emptied or removed is built again.
  const stamp = join(outDir, '.inputs-digest');
  const inputs = buildInputsDigest(config);
  const current = () => existsSync(stamp) && readFileSync(stamp, 'utf8') === inputs;
  if (current()) return;
  // Two processes that want one folder (benchmarks side by side) build it once: the second
  // waits for the first and takes its folder.
  const release = await holdFolderLock(outDir);
  try {
    if (current()) return;
    rmSync(stamp, { force: true });
    await viteProductionBuild(config);
    writeFileSync(stamp, inputs);
  } finally {
    release();
  }
}

async function viteProductionBuild(config: InlineConfig): Promise<void> {
  const before = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build(config);
  } finally {
    if (before === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = before;
  }
}

/**
 * Takes the lock of a build folder: a folder beside it that holds its holder's process id, put in
 * place whole by a rename, so that it never lacks the id. Waits while a living process holds it;
 * one whose holder is gone is taken over. Resolves with what gives it back.
 */
async function holdFolderLock(outDir: string): Promise<() => void> {
  const lock = `${outDir}.lock`;
  mkdirSync(dirname(lock), { recursive: true });
  for (;;) {
    const mine = mkdtempSync(`${lock}-`);
    writeFileSync(join(mine, 'pid'), String(process.pid));
    try {
      renameSync(mine, lock);
      return () => rmSync(lock, { recursive: true, force: true });
    } catch (error) {
      rmSync(mine, { recursive: true, force: true });
      if (!['EEXIST', 'ENOTEMPTY'].includes((error as NodeJS.ErrnoException).code ?? '')) throw error;
    }
    const holder = Number(existsSync(join(lock, 'pid')) ? readFileSync(join(lock, 'pid'), 'utf8') : NaN);
    if (Number.isInteger(holder) && !isAlive(holder)) rmSync(lock, { recursive: true, force: true });
    else await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * A digest of what a build reads: the build's settings, every file of the web tree and of the
 * stand-in cloud (as scripts/build counts them), the settings the Vite configuration reads from
 * the environment, and the phone key it embeds.
 */
function buildInputsDigest(config: InlineConfig): string {
  const digest = createHash('sha256').update(JSON.stringify(config));
  const skipped = new Set(['node_modules', 'dist', 'test-results'].map((name) => join(webDir, name)));
  const walk = (folder: string): void => {
    for (const entry of readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const path = join(folder, entry.name);
      if (skipped.has(path)) continue;
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) digest.update(`${path}\0`).update(readFileSync(path));
    }
  };
  walk(webDir);
  walk(resolve(webDir, '..', 'tools', 'cloud'));
  const viteConfig = readFileSync(join(webDir, 'vite.config.ts'), 'utf8');
  for (const name of [...new Set(viteConfig.match(/TARNWICK_[A-Z0-9_]+/g) ?? [])].sort()) {
    digest.update(`${name}=${process.env[name] ?? ''}\0`);
  }
  const keyFile = process.env.TARNWICK_PHONE_KEY_FILE;
  if (keyFile && existsSync(keyFile)) digest.update(readFileSync(keyFile));
  return digest.digest('hex');
}

/** The folder `tests/page/<name>.html` is built into. */
export function testPageDist(name: string): string {
  return resolve(webDir, '..', 'build', `${name}-dist`);
}

/** Builds `tests/page/<name>.html` and its entry; resolves with the folder. */
export function buildTestPage(name: string): Promise<string> {
  let built = builds.get(name);
  if (!built) {
    pointBuildsAtStandIn();
    const outDir = testPageDist(name);
    built = productionBuild({
      root: webDir,
      logLevel: 'warn',
      build: { outDir, emptyOutDir: true, rollupOptions: { input: resolve(webDir, 'tests', 'page', `${name}.html`) } },
    }).then(() => outDir);
    builds.set(name, built);
  }
  return built;
}

export interface OpenedTestPage {
  page: Page;
  close(): Promise<void>;
}

/**
 * Builds and serves `tests/page/<name>.html`, opens it in Debian's chromium with
 * `backend` as its bridge, and waits until the page set `window[ready]`.
 */
export async function openTestPage(name: string, backend: TestBackend, ready: string): Promise<OpenedTestPage> {
  const folder = await buildTestPage(name);
  const server = await serveFolder(folder, (facility) => backend.bodyRoutes.get(facility));
  // The page reads its HTTP bodies from the server that serves it, as the shell's pages from their origin.
  backend.state.bodyOrigin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  let browser: Browser | null = null;
  try {
    browser = await chromium.launch({
      executablePath: process.env.TARNWICK_CHROMIUM_BIN ?? '/usr/bin/chromium',
      headless: true,
      args: laneBrowserArgs(),
    });
    const page = await browser.newPage();
    page.setDefaultTimeout(LONG.timeout);
    await bindBackend(page, backend);
    const { port } = server.address() as AddressInfo;
    await page.goto(`http://127.0.0.1:${port}/tests/page/${name}.html`);
    await page.waitForFunction((key) => key in window, ready);
    const opened = browser;
    return {
      page,
      async close() {
        await opened.close();
        await new Promise<void>((r) => server.close(() => r()));
      },
    };
  } catch (error) {
    await browser?.close();
    server.close();
    throw error;
  }
}
