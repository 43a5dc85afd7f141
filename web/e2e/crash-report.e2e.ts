// A crash during a real-shell test fails it as that crash: the process, the signal and, where the
// kernel writes cores into the test's folder, the backtrace, instead of a WebDriver time-out.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { childrenOf, commandLineOf, makeUntil, PATIENCE, startShell, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

let shell: Shell | undefined;
printShellOutputOnFailure(() => shell);
afterEach(async () => {
  await shell?.stop();
  shell = undefined;
});

const FRONT_END_ROOT = 'document.querySelector("[data-boot-step], #app-frame") !== null';

// Cores land where the test can read them when the kernel writes them as files; a pattern that
// pipes them to a program leaves the harness only the exit status it may catch of a process, so
// these tests need the files.
const coresInOwnFolder = !readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim().startsWith('|');

describe.skipIf(!coresInOwnFolder)('a crash in a real-shell test', () => {
  it.each([
    ['the shell', 'tarnwick_desktop', (s: Shell) => s.pid],
    ['its web process', 'WebKitWebProcess', (s: Shell) => childrenOf(s.pid).find((pid) => commandLineOf(pid)[0]?.endsWith('WebKitWebProcess'))],
  ])('of %s fails the waiting test with the process, its signal and its backtrace', async (_name, program, target) => {
    shell = await startShell();
    await shell.waitFor(FRONT_END_ROOT, 'the front end to mount');
    const pid = target(shell);
    expect(pid).toBeDefined();
    // An abort stands for the crash: JavaScriptCore takes a segmentation fault that no fault raised
    // (one sent from outside) as none.
    process.kill(pid!, 'SIGABRT');
    // A wait that the crashed process can never satisfy ends with the crash as its reason.
    const failure = await shell.waitFor('false', 'what never comes').then(
      () => 'resolved',
      (error: unknown) => String(error instanceof Error ? error.message : error),
    );
    expect(failure).toContain(`${program} (pid ${pid}) crashed on SIGABRT`);
    expect(failure).toMatch(/^#0 /m);
    // So does a wait on anything else: a window of the display, a file, a process.
    const elsewhere = await makeUntil(PATIENCE)(() => false, 'what never comes elsewhere').then(
      () => 'resolved',
      (error: unknown) => String(error instanceof Error ? error.message : error),
    );
    expect(elsewhere).toContain(`${program} (pid ${pid}) crashed on SIGABRT`);
    expect(shell.crashes().map((crash) => crash.pid)).toContain(pid);
  });
});
