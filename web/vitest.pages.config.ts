import { defineConfig } from 'vitest/config';
import { PATIENCE_SCALE } from './e2e/support/wait';
import AppRunReporter from './test-support/appRunReporter';
import { pageLanes } from './tests/page/harness/lanes';
import { LONG, TEST_LIMIT_MS } from './tests/page/harness/patience';

// Page tests: the built front end in Debian's chromium, a file at a time in each lane (see
// lanes.ts). A file gets 20 minutes (scaled with the patience), and two files in a row that fail
// for one cause end the run.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/page/**/*.page.ts'],
    fileParallelism: pageLanes() > 1,
    maxWorkers: pageLanes(),
    minWorkers: 1,
    globalSetup: ['./tests/page/harness/cloudSetup.ts'],
    setupFiles: ['./tests/page/harness/shareBrowser.ts'],
    // A multiple of the waits' patience, so the wait that gives up tells why.
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    reporters: ['default', new AppRunReporter(20 * 60_000 * PATIENCE_SCALE)],
    // expect.poll without a time-out of its own waits as long as the harness does.
    expect: { poll: { timeout: LONG.timeout } },
  },
});
