import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { cpSync, existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Plugin } from 'vite';

// The UI library gets a chunk of its own so the page announces it as a module
// preload and it loads in parallel with the entry module.
const uiLibrary = ['/node_modules/vue/', '/node_modules/@vue/', '/node_modules/pinia/', '/node_modules/vue-router/'];

// Cloud services base (scheme and host); the same setting and default as the shell's allow-list.
const cloudBaseUrl = (process.env.TARNWICK_CLOUD_BASE_URL || 'https://cloud.tarnwick.example').replace(/\/+$/, '');

// The public key the phone number is encrypted under (a PEM file); none makes every
// code request fail with an encryption error, which the page shows.
const phoneKeyFile = process.env.TARNWICK_PHONE_KEY_FILE ?? '';
const phoneKey = phoneKeyFile && existsSync(phoneKeyFile) ? readFileSync(phoneKeyFile, 'utf8').trim() : '';

const setting = (name: string, fallback: string): string => process.env[name] || fallback;
const pageUrls = {
  agreements: {
    service: setting('TARNWICK_AGREEMENT_SERVICE_URL', `${cloudBaseUrl}/agreements/service`),
    legal: setting('TARNWICK_AGREEMENT_LEGAL_URL', `${cloudBaseUrl}/agreements/legal`),
    privacy: setting('TARNWICK_AGREEMENT_PRIVACY_URL', `${cloudBaseUrl}/agreements/privacy`),
    freeTokens: setting('TARNWICK_AGREEMENT_FREE_TOKENS_URL', `${cloudBaseUrl}/agreements/free-tokens`),
    security: setting('TARNWICK_AGREEMENT_SECURITY_URL', `${cloudBaseUrl}/agreements/security`),
  },
  console: {
    register: setting('TARNWICK_CONSOLE_REGISTER_URL', `${cloudBaseUrl}/console/register`),
    planOrder: setting('TARNWICK_CONSOLE_PLAN_ORDER_URL', `${cloudBaseUrl}/console/vantor/order`),
    orderManage: setting('TARNWICK_CONSOLE_ORDER_MANAGE_URL', `${cloudBaseUrl}/console/orders`),
    renewal: setting('TARNWICK_CONSOLE_RENEWAL_URL', `${cloudBaseUrl}/console/vantorReorder`),
  },
  defaultPoolId: setting('TARNWICK_DEFAULT_POOL_ID', 'default'),
  // The three links of the settings' about page.
  about: {
    product: setting('TARNWICK_ABOUT_PRODUCT_URL', `${cloudBaseUrl}/about/product`),
    help: setting('TARNWICK_ABOUT_HELP_URL', `${cloudBaseUrl}/about/help`),
    terms: setting('TARNWICK_ABOUT_TERMS_URL', `${cloudBaseUrl}/about/terms`),
  },
  // The product documentation of the home shell's rail.
  docs: setting('TARNWICK_DOCS_URL', `${cloudBaseUrl}/docs`),
  remoteBeta: setting('TARNWICK_REMOTE_BETA_URL', `${cloudBaseUrl}/remote/beta`),
  // The messaging channels' default WeChat gateway; empty sends no gateway, so the engine uses its own.
  weixinGateway: setting('TARNWICK_WEIXIN_GATEWAY_URL', ''),
  // Links of the application cards; outside services' pages are empty ("no link") until a release sets them.
  connect: {
    tencentMeetingGuide: setting('TARNWICK_CONNECT_TENCENT_MEETING_GUIDE_URL', ''),
    ctripWendaoGuide: setting('TARNWICK_CONNECT_CTRIP_WENDAO_GUIDE_URL', ''),
    emailGuide: setting('TARNWICK_CONNECT_EMAIL_GUIDE_URL', ''),
    baiduNetdiskGuide: setting('TARNWICK_CONNECT_BAIDU_NETDISK_GUIDE_URL', ''),
    wpsGuide: setting('TARNWICK_CONNECT_WPS_GUIDE_URL', ''),
    helpArticleBase: setting('TARNWICK_CONNECT_HELP_ARTICLE_BASE_URL', ''),
    chromeInspect: setting('TARNWICK_CONNECT_CHROME_INSPECT_URL', 'chrome://inspect/#remote-debugging'),
    edgeInspect: setting('TARNWICK_CONNECT_EDGE_INSPECT_URL', 'edge://inspect/#remote-debugging'),
  },
};

// The PDF renderer's run-time files: character maps, standard fonts, image
// decoders and a colour profile, fetched by the renderer from the app's own
// origin under /pdfjs/. Its worker is imported by address (emitted under /assets/).
function pdfRuntimeFiles(): Plugin {
  const source = resolve(import.meta.dirname, 'node_modules', 'pdfjs-dist');
  let outDir = '';
  return {
    name: 'tarnwick-pdf-runtime-files',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      for (const folder of ['cmaps', 'standard_fonts', 'wasm', 'iccs']) {
        cpSync(join(source, folder), join(outDir, 'pdfjs', folder), { recursive: true });
      }
    },
  };
}

export default defineConfig({
  plugins: [vue(), pdfRuntimeFiles()],
  define: {
    __TARNWICK_CLOUD_BASE_URL__: JSON.stringify(cloudBaseUrl),
    __TARNWICK_PHONE_KEY__: JSON.stringify(phoneKey),
    __TARNWICK_PAGE_URLS__: JSON.stringify(pageUrls),
  },
  // The shell serves the build from the root of its own origin, so every asset is
  // addressed by an absolute path.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    manifest: process.env.TARNWICK_BUILD_MANIFEST === '1',
    // The Markdown view (parser, two highlighters' first, math, sanitiser) is one
    // chunk of about 800 kB, loaded with the conversation page from the app's own assets.
    chunkSizeWarningLimit: 1024,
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
    include: ['src/**/*.test.ts', 'test-support/**/*.test.ts', '*.test.ts'],
    exclude: ['tests/page/**', 'node_modules/**', 'e2e/**'],
    globalSetup: ['./test-support/ensure-dist.ts'],
    setupFiles: ['./test-support/apiWiring.ts'],
    // Each file in a fresh VM context of a worker thread that is kept, rather than in a worker of
    // its own: a file still gets its own globals, DOM and modules, and the workers' start-up,
    // environment and Node's loading of the dependencies are paid once per worker rather than once
    // per file (about a third of the CPU of a run with a worker per file). No test changes the
    // process's environment or working directory, the state that files of one worker share.
    pool: 'vmThreads',
    // Contexts of finished files are not all freed at once; a worker past this is replaced (at
    // 1 GB a run takes about 1.9 GB and a seventh more CPU than without a bound, 2.6 GB).
    poolOptions: { vmThreads: { memoryLimit: '1GB' } },
    // Mounting the whole app takes seconds on a loaded or two-core machine; a test's limit is
    // there to end a hung test, not to measure speed.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
