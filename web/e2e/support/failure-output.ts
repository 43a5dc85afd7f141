// Test-only: the one support module that needs the test runner, so that a benchmark can use the
// rest of the support under a plain script runner.
import { afterEach } from 'vitest';
import type { Shell } from './shell';

/** After each failed test of the file, the driver's and the shell's last output, for the log. */
export function printShellOutputOnFailure(current: () => Shell | undefined): void {
  afterEach((context) => {
    const shell = current();
    if (context.task.result?.state === 'fail' && shell) console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  });
}
