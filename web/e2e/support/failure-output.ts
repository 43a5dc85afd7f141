// Kept apart from the shell's own support so that the benchmarks, which run outside the test
// runner, can start a shell: the runner's module cannot be loaded there.
import { afterEach } from 'vitest';
import type { Shell } from './shell';

/** After each failed test of the file, the driver's and the shell's last output, for the log. */
export function printShellOutputOnFailure(current: () => Shell | undefined): void {
  afterEach((context) => {
    const shell = current();
    if (context.task.result?.state === 'fail' && shell) console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  });
}
