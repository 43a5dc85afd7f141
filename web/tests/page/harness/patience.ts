// How long a page test waits for what the app does next: the one setting behind Playwright's
// default time-out, vitest's expect.poll default and the harness's own polls.

/**
 * Generous: a two-core machine that is busy with other work starts chromium and the app several
 * times slower than a quiet one, and a wait is no figure of speed (the benchmarks are).
 */
export const LONG = { timeout: 60_000 };
