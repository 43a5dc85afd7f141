// Where the page tests' stand-in cloud listens. Not the port the shell's build points at
// (TARNWICK_DEV_CLOUD_PORT, 18620 by default), whose cloud each real-shell test starts: the page
// tests build a page of their own, so the two runs can go on beside each other.
import { resolve } from 'node:path';
import { loadOrMakeKeys } from '../../../../tools/cloud/keys.mjs';

/** The page tests' cloud port; TARNWICK_PAGE_CLOUD_PORT moves it. */
export const PAGE_CLOUD_PORT = Number(process.env.TARNWICK_PAGE_CLOUD_PORT ?? 18621);

/** Address of the stand-in cloud the page tests' build points at. */
export const STAND_IN_CLOUD_URL = `http://127.0.0.1:${PAGE_CLOUD_PORT}`;

/** Where the stand-in cloud's key pair is kept between runs. */
export const STAND_IN_KEY_DIR = resolve(import.meta.dirname, '..', '..', '..', '..', 'build', 'dev-cloud');

/**
 * Points the page builds of this process at the page tests' stand-in cloud and its key. Every
 * process that builds a page (the page tests, each benchmark) then builds from the same inputs,
 * so a page built by one is the one the next takes as it is.
 */
export function pointBuildsAtStandIn(): void {
  const { publicKeyFile } = loadOrMakeKeys(STAND_IN_KEY_DIR);
  process.env.TARNWICK_CLOUD_BASE_URL = STAND_IN_CLOUD_URL;
  process.env.TARNWICK_PHONE_KEY_FILE = publicKeyFile ?? '';
}
