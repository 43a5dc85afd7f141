// Global setup of the page tests: the stand-in cloud on the page tests' own fixed loopback port
// (the address their page is built with) and a page build that points at it.
import { resolve } from 'node:path';
import { startCloud } from '../../../../tools/cloud/cloud.mjs';
import { describePortHolders } from '../../../e2e/support/processes';
import { loadOrMakeKeys } from '../../../../tools/cloud/keys.mjs';
import { PAGE_CLOUD_PORT, STAND_IN_CLOUD_URL } from './cloudPort';
import { productionBuild } from './testPages';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
export const pageDistDir = resolve(webDir, '..', 'build', 'page-dist');

export default async function setup(): Promise<() => Promise<void>> {
  const keyDir = resolve(webDir, '..', 'build', 'dev-cloud');
  const { publicKeyFile } = loadOrMakeKeys(keyDir);
  process.env.TARNWICK_CLOUD_BASE_URL = STAND_IN_CLOUD_URL;
  process.env.TARNWICK_PHONE_KEY_FILE = publicKeyFile ?? '';
  // Built only when its inputs changed since the last run's build.
  await productionBuild({ root: webDir, logLevel: 'warn', build: { outDir: pageDistDir, emptyOutDir: true } });
  try {
    const cloud = await startCloud({ port: PAGE_CLOUD_PORT, keyDir, print: () => undefined });
    return () => cloud.close();
  } catch (error) {
    const holders = String(error).includes('EADDRINUSE') ? `; ${describePortHolders(PAGE_CLOUD_PORT)}` : '';
    throw new Error(`the stand-in cloud needs port ${PAGE_CLOUD_PORT}, which the page build points at: ${String(error)}${holders}`, {
      cause: error,
    });
  }
}
