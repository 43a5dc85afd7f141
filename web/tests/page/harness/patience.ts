// How long a page test waits for what the app does next: the one setting behind Playwright's
// default time-out, vitest's expect.poll default and the harness's own polls. TARNWICK_TEST_PATIENCE
// scales it, as it scales the real-shell tests' waits.
import { PATIENCE_SCALE } from '../../../e2e/support/wait';

/**
 * Generous: a two-core machine that is busy with other work starts chromium and the app several
 * times slower than a quiet one, and a wait is no figure of speed (the benchmarks are).
 */
export const LONG = { timeout: Math.round(60_000 * PATIENCE_SCALE) };

/**
 * The limit of a test and of a hook: room for several waits of full patience (a file's start
 * alone launches chromium, signs in and waits for the page), so that a wait that gives up says
 * what it waited for before the limit ends the test without a reason.
 */
export const TEST_LIMIT_MS = 4 * LONG.timeout;
