import { defineConfig } from 'vitest/config';
import { LONG, TEST_LIMIT_MS } from './tests/page/harness/patience';

// Page tests: the built front end in Debian's chromium, one file at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/page/**/*.page.ts'],
    fileParallelism: false,
    globalSetup: ['./tests/page/harness/cloudSetup.ts'],
    // A multiple of the waits' patience, so the wait that gives up tells why.
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    // expect.poll without a time-out of its own waits as long as the harness does.
    expect: { poll: { timeout: LONG.timeout } },
  },
});
