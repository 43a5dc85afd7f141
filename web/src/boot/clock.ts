// Step timing for the boot log.

/** Milliseconds since page start, or the wall clock where there is no high-resolution timer. */
export function now(): number {
  return typeof performance !== 'undefined' && typeof performance.now === 'function' ? performance.now() : Date.now();
}

/** Runs `work` and logs "[耗时] <label>: <ms>ms" afterwards, also when it fails. */
export async function timed<T>(label: string, work: () => Promise<T> | T): Promise<T> {
  const start = now();
  try {
    return await work();
  } finally {
    console.log(`[耗时] ${label}: ${(now() - start).toFixed(2)}ms`);
  }
}
