import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TestModule, Vitest } from 'vitest/node';
import AppRunReporter from './appRunReporter';

// Only what the reporter reads of a file: its id, and (for a file that ends) its tests.
const file = (moduleId: string) =>
  ({ moduleId, children: { allTests: () => [], allSuites: () => [] }, errors: () => [] }) as unknown as TestModule;

describe('the whole-app runs reporter', () => {
  afterEach(() => vi.useRealTimers());

  it("holds each running file to its own limit while files of other lanes start and end", () => {
    vi.useFakeTimers();
    const cancelled: string[] = [];
    const reporter = new AppRunReporter(60_000);
    reporter.onInit({ cancelCurrentRun: async (why: string) => void cancelled.push(why) } as unknown as Vitest);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);

    reporter.onTestModuleStart(file('hangs.ts'));
    vi.advanceTimersByTime(30_000);
    reporter.onTestModuleStart(file('quick.ts'));
    reporter.onTestModuleEnd(file('quick.ts'));
    vi.advanceTimersByTime(29_000);
    expect(cancelled).toEqual([]);
    vi.advanceTimersByTime(2_000);
    expect(cancelled).toEqual(['test-failure']);
    expect(vi.mocked(console.error).mock.calls.join(' ')).toContain('hangs.ts still ran after its limit');
  });
});
