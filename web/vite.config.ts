import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The UI library gets a chunk of its own so the page announces it as a module
// preload and it loads in parallel with the entry module.
const uiLibrary = ['/node_modules/vue/', '/node_modules/@vue/', '/node_modules/pinia/', '/node_modules/vue-router/'];

// Cloud services base (scheme and host); the same setting and default as the shell's allow-list.
const cloudBaseUrl = process.env.TARNWICK_CLOUD_BASE_URL || 'https://cloud.tarnwick.example';

export default defineConfig({
  plugins: [vue()],
  define: {
    __TARNWICK_CLOUD_BASE_URL__: JSON.stringify(cloudBaseUrl),
  },
  // The shell serves the build from the root of its own origin, so every asset is
  // addressed by an absolute path.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    manifest: process.env.TARNWICK_BUILD_MANIFEST === '1',
    rollupOptions: {
      output: {
        manualChunks(id) {
          return uiLibrary.some((part) => id.includes(part)) ? 'ui' : undefined;
        },
      },
    },
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: 'happy-dom',
    environmentOptions: {
      // Unit tests parse pages but never load what they link to.
      happyDOM: {
        settings: {
          disableCSSFileLoading: true,
          disableJavaScriptFileLoading: true,
          disableJavaScriptEvaluation: true,
          handleDisabledFileLoadingAsSuccess: true,
        },
      },
    },
    include: ['src/**/*.test.ts', '*.test.ts'],
    exclude: ['tests/page/**', 'node_modules/**', 'e2e/**'],
    globalSetup: ['./test-support/ensure-dist.ts'],
  },
});
