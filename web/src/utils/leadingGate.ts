// A gate for buttons that start something slow (a reveal, a download): the first
// click of a burst acts at once, the clicks after it are dropped until the user
// has left it alone for the interval. Every click, dropped or not, starts the
// interval again.

/** Answers true when this request should act. */
export type LeadingGate = () => boolean;

export function createLeadingGate(intervalMs = 500, now: () => number = () => Date.now()): LeadingGate {
  let last = Number.NEGATIVE_INFINITY;
  return () => {
    const at = now();
    const acts = at - last >= intervalMs;
    last = at;
    return acts;
  };
}
