// A reporter of the runs that start a whole app per file (the real-shell and the page tests), so
// that a hang ends in minutes rather than after one test limit per file:
// - two files in a row whose tests all fail for one cause (the app does not start, the page does
//   not mount) end the run: every file after them would fail the same way, each after its waits'
//   patience;
// - a file that outlives its limit ends the run, as a file that hangs does.
// The summary prints as ever, the files not run counted as skipped. The cause is also written to
// the file TARNWICK_BAIL_FILE names, so that the test command can leave out what needs the same app.
import { writeFileSync } from 'node:fs';
import type { Reporter, TestModule, Vitest } from 'vitest/node';

/** A failure's cause: its first line, with the numbers that differ between runs (ports, times, pids) masked. */
export function causeOf(message: string): string {
  const first = message.split('\n').find((line) => line.trim() !== '') ?? '';
  return first.replace(/\d+(\.\d+)?/g, 'N').trim();
}

/** The one cause every failure of a file shares, when none of its tests passed; else undefined. */
export function sharedCause(module: TestModule): string | undefined {
  const tests = [...module.children.allTests()];
  if (tests.some((test) => test.result().state === 'passed')) return undefined;
  const messages = [
    ...module.errors(),
    ...[...module.children.allSuites()].flatMap((suite) => suite.errors()),
    ...tests.flatMap((test) => test.result().errors ?? []),
  ].map((error) => causeOf(error.message ?? String(error)));
  const causes = new Set(messages);
  return causes.size === 1 ? messages[0] : undefined;
}

export default class AppRunReporter implements Reporter {
  private vitest: Vitest | undefined;
  private lastCause: string | undefined;
  /** Each running file's limit: files of several lanes run at once. */
  private readonly fileTimers = new Map<string, ReturnType<typeof setTimeout>>();

  /** `fileLimitMs`: how long one file may run before the run ends as hung. */
  constructor(private readonly fileLimitMs: number) {}

  onInit(vitest: Vitest): void {
    this.vitest = vitest;
  }

  onTestModuleStart(module: TestModule): void {
    clearTimeout(this.fileTimers.get(module.moduleId));
    const timer = setTimeout(() => {
      this.bail(`${module.moduleId} still ran after its limit of ${Math.round(this.fileLimitMs / 60_000)} min`);
    }, this.fileLimitMs);
    timer.unref();
    this.fileTimers.set(module.moduleId, timer);
  }

  onTestModuleEnd(module: TestModule): void {
    clearTimeout(this.fileTimers.get(module.moduleId));
    this.fileTimers.delete(module.moduleId);
    const cause = sharedCause(module);
    if (cause !== undefined && cause === this.lastCause) {
      this.bail(`two files in a row failed in every test for one cause: ${cause}`);
    }
    this.lastCause = cause;
  }

  onTestRunEnd(): void {
    for (const timer of this.fileTimers.values()) clearTimeout(timer);
    this.fileTimers.clear();
  }

  private bail(why: string): void {
    console.error(`\n== the run ends here: ${why}\n`);
    if (process.env.TARNWICK_BAIL_FILE) writeFileSync(process.env.TARNWICK_BAIL_FILE, `${why}\n`);
    void this.vitest?.cancelCurrentRun('test-failure');
  }
}
