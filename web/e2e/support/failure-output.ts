// Test-only: registers a Vitest hook, so only test files import it (benchmarks run the shell
// outside Vitest).
import { afterEach } from 'vitest';
import type { Shell } from './shell';

/** After each failed test of the file, the driver's and the shell's last output, for the log. */
export function printShellOutputOnFailure(current: () => Shell | undefined): void {
  afterEach((context) => {
    const shell = current();
    if (context.task.result?.state === 'fail' && shell) console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  });
}
