import { defineConfig } from 'vitest/config';
import { LONG } from './tests/page/harness/patience';

// Page tests: the built front end in Debian's chromium, one file at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/page/**/*.page.ts'],
    fileParallelism: false,
    globalSetup: ['./tests/page/harness/cloudSetup.ts'],
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // expect.poll without a time-out of its own waits as long as the harness does.
    expect: { poll: { timeout: LONG.timeout } },
  },
});
