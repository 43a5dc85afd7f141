// Global setup of the page tests: the stand-in cloud on its fixed loopback port (the address the
// page is built with), one more on a free port for each further lane, and a page build that
// points at the first.
import { execFileSync } from 'node:child_process';
import { cpSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { startCloud } from '../../../../tools/cloud/cloud.mjs';
import { describePortHolders } from '../../../e2e/support/processes';
import { loadOrMakeKeys } from '../../../../tools/cloud/keys.mjs';
import { LANE_CLOUDS_KEY, pageLanes } from './lanes';
import { productionBuild } from './testPages';
import type { TestProject } from 'vitest/node';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
export const pageDistDir = resolve(webDir, '..', 'build', 'page-dist');

/**
 * Fills the page tests' folder. With the stand-in cloud's address and key, the page the tests
 * need is the one scripts/build makes for the shell, so its build is taken (built first only
 * when its inputs changed: the test command has just built it) and copied, and web/dist stays
 * what the next shell build embeds. Pointed at another cloud, the tests build a page of their own.
 */
async function fillPageDist(cloudBaseUrl: string, keyFile: string): Promise<void> {
  const repo = resolve(webDir, '..');
  const asTheBuildMakesIt =
    (process.env.TARNWICK_CLOUD_BASE_URL ?? cloudBaseUrl) === cloudBaseUrl &&
    (process.env.TARNWICK_PHONE_KEY_FILE ?? keyFile) === keyFile &&
    keyFile === resolve(repo, 'build', 'dev-cloud', 'phone-key.pem');
  process.env.TARNWICK_CLOUD_BASE_URL = cloudBaseUrl;
  process.env.TARNWICK_PHONE_KEY_FILE = keyFile;
  if (!asTheBuildMakesIt) {
    await productionBuild({ root: webDir, logLevel: 'warn', build: { outDir: pageDistDir, emptyOutDir: true } });
    return;
  }
  // Vitest sets NODE_ENV, which Vite would take for its mode.
  const env = { ...process.env };
  delete env.NODE_ENV;
  execFileSync(resolve(repo, 'scripts', 'build'), ['--web'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  rmSync(pageDistDir, { recursive: true, force: true });
  cpSync(resolve(webDir, 'dist'), pageDistDir, { recursive: true });
}

/** Called by vitest with the page tests' project; a benchmark calls it without one, for one cloud. */
export default async function setup(project?: TestProject): Promise<() => Promise<void>> {
  const port = Number(process.env.TARNWICK_DEV_CLOUD_PORT ?? 18620);
  const keyDir = resolve(webDir, '..', 'build', 'dev-cloud');
  const { publicKeyFile } = loadOrMakeKeys(keyDir);
  await fillPageDist(`http://127.0.0.1:${port}`, publicKeyFile ?? '');
  const clouds: Awaited<ReturnType<typeof startCloud>>[] = [];
  const closeAll = () => Promise.all(clouds.map((cloud) => cloud.close())).then(() => undefined);
  try {
    clouds.push(await startCloud({ port, keyDir, print: () => undefined }));
  } catch (error) {
    const holders = String(error).includes('EADDRINUSE') ? `; ${describePortHolders(port)}` : '';
    throw new Error(`the stand-in cloud needs port ${port}, which the page build points at: ${String(error)}${holders}`, { cause: error });
  }
  try {
    while (project && clouds.length < pageLanes()) clouds.push(await startCloud({ port: 0, keyDir, print: () => undefined }));
  } catch (error) {
    await closeAll();
    throw error;
  }
  project?.provide(LANE_CLOUDS_KEY, clouds.map((cloud) => cloud.url));
  return closeAll;
}
