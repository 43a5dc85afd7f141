import { defineConfig } from 'vitest/config';
import { TEST_LIMIT_MS } from './e2e/support/wait';

// Real-shell tests: one shell at a time, in Node. Each file starts a program under WebDriver; a
// test and a hook get a multiple of the waits' patience, so the wait that gives up tells why.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
  },
});
