import { defineConfig } from 'vitest/config';

// Real-shell tests: one shell at a time, in Node, with generous limits since
// each file starts a program under WebDriver.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
  },
});
