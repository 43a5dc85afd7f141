// Global setup of the page tests: the stand-in cloud on its fixed loopback port
// (the address the page is built with) and a page build that points at it.
import { resolve } from 'node:path';
import { startCloud } from '../../../../tools/cloud/cloud.mjs';
import { describePortHolders } from '../../../e2e/support/processes';
import { loadOrMakeKeys } from '../../../../tools/cloud/keys.mjs';
import { productionBuild } from './testPages';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
export const pageDistDir = resolve(webDir, '..', 'build', 'page-dist');

export default async function setup(): Promise<() => Promise<void>> {
  const port = Number(process.env.TARNWICK_DEV_CLOUD_PORT ?? 18620);
  const keyDir = resolve(webDir, '..', 'build', 'dev-cloud');
  const { publicKeyFile } = loadOrMakeKeys(keyDir);
  process.env.TARNWICK_CLOUD_BASE_URL = `http://127.0.0.1:${port}`;
  process.env.TARNWICK_PHONE_KEY_FILE = publicKeyFile ?? '';
  // A build of its own: web/dist stays exactly what the shell embedded.
  await productionBuild({ root: webDir, logLevel: 'warn', build: { outDir: pageDistDir, emptyOutDir: true } });
  try {
    const cloud = await startCloud({ port, keyDir, print: () => undefined });
    return () => cloud.close();
  } catch (error) {
    const holders = String(error).includes('EADDRINUSE') ? `; ${describePortHolders(port)}` : '';
    throw new Error(`the stand-in cloud needs port ${port}, which the page build points at: ${String(error)}${holders}`, { cause: error });
  }
}
