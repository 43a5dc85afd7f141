// Acting on the first click of a burst: a reveal or a download asked for again
// and again within a moment runs once.

/** Quiet time that ends a burst. */
export const LEADING_GATE_MS = 500;

/**
 * A gate that lets a call through only when the previous call, let through or
 * not, lies at least `interval` ms back: a burst of calls acts once, on its
 * first call, however long it lasts.
 */
export function leadingGate(interval = LEADING_GATE_MS, now: () => number = () => Date.now()): () => boolean {
  let last: number | null = null;
  return () => {
    const at = now();
    const open = last === null || at - last >= interval;
    last = at;
    return open;
  };
}
