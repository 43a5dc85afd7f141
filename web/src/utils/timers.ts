// A browser timer longer than 2^31 - 1 ms fires at once, so every computed or
// passed-in delay goes through here.

/** The longest delay a browser timer honours. */
export const MAX_TIMER_DELAY = 2147483647;

/** Clamps a delay to 0..MAX_TIMER_DELAY: infinity counts as the maximum; negative, missing or NaN as 0. */
export function clampDelay(delay?: number | null): number {
  if (delay === Number.POSITIVE_INFINITY) return MAX_TIMER_DELAY;
  if (typeof delay !== 'number' || Number.isNaN(delay) || delay < 0) return 0;
  return Math.min(delay, MAX_TIMER_DELAY);
}

/** `setTimeout` with the delay clamped. */
export function safeSetTimeout(callback: () => void, delay?: number | null): ReturnType<typeof setTimeout> {
  return setTimeout(callback, clampDelay(delay));
}
