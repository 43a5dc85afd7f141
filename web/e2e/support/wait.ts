// Waiting for a condition in the real-shell tests: polls, never a fixed delay where a condition exists.
import { crashOfAWatchedProcess } from './crashes';

/**
 * One setting scales every wait's patience and every test's limit: TARNWICK_TEST_PATIENCE=2 on a
 * machine twice as slow as this one allows for. The patience is a time, the same on every machine
 * whatever a probe costs there.
 */
export const PATIENCE_SCALE = patienceScale(process.env.TARNWICK_TEST_PATIENCE);

/**
 * How long a real-shell wait lasts before it gives up, where a test gives no time of its own, in
 * polls of 100 ms (a wait of N polls lasts N x 100 ms): a machine busy with other work starts the
 * shell and its front end many times slower than a quiet one, and a wait is there to end a hung
 * test with what it waited for, not to measure speed (the benchmarks do that).
 */
export const PATIENCE = Math.round(900 * PATIENCE_SCALE);

/** The same patience in milliseconds, for waits that poll at another pace or take a deadline. */
export const PATIENCE_MS = PATIENCE * 100;

/**
 * The limit of a test and of a hook: room for several waits of full patience, so that a wait that
 * gives up says what it waited for before the limit ends the test without a reason.
 */
export const TEST_LIMIT_MS = 4 * PATIENCE_MS;

/** The factor TARNWICK_TEST_PATIENCE gives (1 without it); a value that is no positive number is refused. */
export function patienceScale(setting: string | undefined): number {
  if (setting === undefined || setting === '') return 1;
  const factor = Number(setting);
  if (!Number.isFinite(factor) || factor <= 0) throw new Error(`TARNWICK_TEST_PATIENCE must be a positive number, not "${setting}"`);
  return factor;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** What a probe answers: undefined or false while the condition does not hold yet. */
type Probe<T> = () => T | undefined | false | Promise<T | undefined | false>;

const NO_ANSWER = Symbol('no answer');

/** The probe's answer, or NO_ANSWER when it has not answered by `deadline` (a probe that hangs). */
function answerBy<T>(answer: Promise<T>, deadline: number): Promise<T | typeof NO_ANSWER> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<typeof NO_ANSWER>((r) => {
    timer = setTimeout(() => r(NO_ANSWER), Math.max(0, deadline - Date.now()));
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

/**
 * An `until(probe, what, polls?)` that polls `probe` every `everyMs` until it answers a value, and
 * gives up with "gave up waiting for <what>" once `polls` x `everyMs` milliseconds have passed
 * (`defaultPolls` unless given): a time, however long each probe takes, and a probe that does not
 * answer by then ends the wait too. A crash of a watched shell or of a process under it ends the
 * wait at once, as that crash.
 */
export function makeUntil(defaultPolls: number, everyMs = 100) {
  return async function until<T>(probe: Probe<T>, what: string, polls = defaultPolls): Promise<T> {
    const patienceMs = polls * everyMs;
    const deadline = Date.now() + patienceMs;
    for (;;) {
      const crash = crashOfAWatchedProcess();
      if (crash) throw new Error(crash.message, { cause: crash });
      const value = await answerBy(Promise.resolve().then(probe), deadline);
      if (value === NO_ANSWER) throw new Error(`gave up waiting for ${what} after ${patienceMs / 1000} s (the last probe did not answer)`);
      if (value !== undefined && value !== false) return value;
      if (Date.now() >= deadline) throw new Error(`gave up waiting for ${what} after ${patienceMs / 1000} s`);
      await sleep(Math.min(everyMs, Math.max(0, deadline - Date.now())));
    }
  };
}
