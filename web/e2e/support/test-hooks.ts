// Hooks of the real-shell tests. Only test files import this module: it imports vitest, which
// throws when loaded outside a test run, and the benchmarks load the rest of support/.
import { afterEach } from 'vitest';
import type { Shell } from './shell';

/** After each failed test of the file, the driver's and the shell's last output, for the log. */
export function printShellOutputOnFailure(current: () => Shell | undefined): void {
  afterEach((context) => {
    const shell = current();
    if (context.task.result?.state === 'fail' && shell) console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  });
}
