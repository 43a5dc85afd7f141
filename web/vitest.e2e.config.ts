import { defineConfig } from 'vitest/config';
import { PATIENCE_SCALE, TEST_LIMIT_MS } from './e2e/support/wait';
import AppRunReporter from './test-support/appRunReporter';

// Real-shell tests: one shell at a time, in Node. Each file starts a program under WebDriver; a
// test and a hook get a multiple of the waits' patience, so the wait that gives up tells why. A file
// gets 20 minutes (scaled with the patience), far above the longest file's time on a busy two-core
// machine, and two files in a row that fail for one cause end the run (see appRunReporter).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    reporters: ['default', new AppRunReporter(20 * 60_000 * PATIENCE_SCALE)],
  },
});
