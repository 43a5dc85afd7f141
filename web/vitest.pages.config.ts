import { defineConfig } from 'vitest/config';

// Page tests: the built front end in Debian's chromium, one file at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/page/**/*.page.ts'],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
