// The benchmarks' one size switch: with TARNWICK_BENCH_SMALLEST=1 in the environment each runs at
// its smallest size and fewest rounds, so that the tests can start every benchmark in a short
// time and a benchmark that no longer starts is a failed test. Such a run's figures mean nothing.

/** Whether this run is the smallest one. */
export const smallest = process.env.TARNWICK_BENCH_SMALLEST === '1';

/** `full`, or only `small` (by default the first of `full`) in the smallest run. */
export function sized<T>(full: readonly T[], small: readonly T[] = full.slice(0, 1)): T[] {
  return [...(smallest ? small : full)];
}

/** `full`, or `small` in the smallest run: a count of rounds, runs or items. */
export function counted(full: number, small: number): number {
  return smallest ? small : full;
}
