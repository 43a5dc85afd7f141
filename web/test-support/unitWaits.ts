// The one wait limit of the unit tests. `vi.waitFor` and `vi.waitUntil` wait this long
// unless a test gives a limit of its own (none should): a two-core machine busy with
// other work mounts a page several times slower than a quiet one, and a wait limit is
// there to end a hung test, not to measure speed (the benchmarks do that). It stays
// below the tests' own limit, so a wait that runs out reports what it waited for.
import { vi } from 'vitest';

export const UNIT_WAIT = { timeout: 45_000, interval: 20 };

type WaitOptions = { timeout?: number; interval?: number } | number | undefined;

/** The limit of a call: the harness's, under whatever interval the call gave. */
const withLimit = (options: WaitOptions): { timeout: number; interval: number } =>
  typeof options === 'number' ? { ...UNIT_WAIT, timeout: Math.max(options, UNIT_WAIT.timeout) } : { ...UNIT_WAIT, ...options, timeout: Math.max(options?.timeout ?? 0, UNIT_WAIT.timeout) };

const { waitFor, waitUntil } = vi;
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: WaitOptions) => waitFor(callback, withLimit(options))) as typeof vi.waitFor;
vi.waitUntil = ((callback: Parameters<typeof waitUntil>[0], options?: WaitOptions) => waitUntil(callback, withLimit(options))) as typeof vi.waitUntil;
