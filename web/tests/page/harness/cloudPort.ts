// The stand-in cloud the page tests and the test pages point at: the port the shell's build
// points at (TARNWICK_DEV_CLOUD_PORT, 18620 by default), since the page tests take that build's page.
import { resolve } from 'node:path';
import { loadOrMakeKeys } from '../../../../tools/cloud/keys.mjs';

/** Address of the stand-in cloud the page tests' build points at. */
export const STAND_IN_CLOUD_URL = `http://127.0.0.1:${process.env.TARNWICK_DEV_CLOUD_PORT ?? 18620}`;

/** Where the stand-in cloud's key pair is kept between runs. */
const keyDir = resolve(import.meta.dirname, '..', '..', '..', '..', 'build', 'dev-cloud');

/**
 * Points the page builds of this process at the stand-in cloud and its key, as the page tests'
 * set-up does. Every process that builds a test page (the page tests, each benchmark) then builds
 * from the same inputs, so a page built by one is the one the next takes as it is.
 */
export function pointBuildsAtStandIn(): void {
  const { publicKeyFile } = loadOrMakeKeys(keyDir);
  process.env.TARNWICK_CLOUD_BASE_URL = STAND_IN_CLOUD_URL;
  process.env.TARNWICK_PHONE_KEY_FILE = publicKeyFile ?? '';
}
