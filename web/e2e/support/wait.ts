// Waiting for a condition in the real-shell tests: polls, never a fixed delay where a condition exists.

/**
 * How many polls of 100 ms a real-shell wait makes before it gives up, where a test gives no count
 * of its own: a machine busy with other work starts the shell and its front end many times
 * slower than a quiet one, and a wait is there to end a hung test with what it waited for, not
 * to measure speed (the benchmarks do that).
 */
export const PATIENCE = 900;

/** The same patience in milliseconds, for waits that poll at another pace or take a deadline. */
export const PATIENCE_MS = PATIENCE * 100;

/**
 * The limit of a test and of a hook: room for several waits of full patience (each poll's probe
 * takes time of its own on a busy machine), so that a wait that gives up says what it waited for
 * before the limit ends the test without a reason.
 */
export const TEST_LIMIT_MS = 4 * PATIENCE_MS;

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** What a probe answers: undefined or false while the condition does not hold yet. */
type Probe<T> = () => T | undefined | false | Promise<T | undefined | false>;

/**
 * An `until(probe, what, attempts?)` that polls `probe` every `everyMs` until it answers a value,
 * and gives up with "gave up waiting for <what>" after `attempts` polls (`defaultAttempts` unless given).
 */
export function makeUntil(defaultAttempts: number, everyMs = 100) {
  return async function until<T>(probe: Probe<T>, what: string, attempts = defaultAttempts): Promise<T> {
    for (let i = 0; i < attempts; i++) {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
      await sleep(everyMs);
    }
    throw new Error(`gave up waiting for ${what}`);
  };
}
