// Global setup of the page tests: the stand-in cloud on the page tests' own fixed loopback port
// (the address their page is built with) and a page build that points at it.
import { resolve } from 'node:path';
import { startCloud } from '../../../../tools/cloud/cloud.mjs';
import { describePortHolders } from '../../../e2e/support/processes';
import { PAGE_CLOUD_PORT, pointBuildsAtStandIn, STAND_IN_KEY_DIR } from './cloudPort';
import { productionBuild } from './testPages';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
export const pageDistDir = resolve(webDir, '..', 'build', 'page-dist');

export default async function setup(): Promise<() => Promise<void>> {
  pointBuildsAtStandIn();
  // Built only when its inputs changed since the last run's build.
  await productionBuild({ root: webDir, logLevel: 'warn', build: { outDir: pageDistDir, emptyOutDir: true } });
  try {
    const cloud = await startCloud({ port: PAGE_CLOUD_PORT, keyDir: STAND_IN_KEY_DIR, print: () => undefined });
    return () => cloud.close();
  } catch (error) {
    const holders = String(error).includes('EADDRINUSE') ? `; ${describePortHolders(PAGE_CLOUD_PORT)}` : '';
    throw new Error(`the stand-in cloud needs port ${PAGE_CLOUD_PORT}, which the page build points at: ${String(error)}${holders}`, {
      cause: error,
    });
  }
}
