// The kit icons harness page, built once per process with the front end's own Vite settings
// into a folder of its own (never web/dist), and opened in Debian's chromium.
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { serveFolder } from './index';

const webDir = resolve(import.meta.dirname, '..', '..', '..');
const KIT_ICONS_DIST = resolve(webDir, '..', 'build', 'kit-icons-dist');

export interface KitIconsPage {
  page: Page;
  close(): Promise<void>;
}

export async function openKitIcons(): Promise<KitIconsPage> {
  await build({
    root: webDir,
    logLevel: 'warn',
    build: {
      outDir: KIT_ICONS_DIST,
      emptyOutDir: true,
      rollupOptions: { input: resolve(webDir, 'tests', 'page', 'kit-icons.html') },
    },
  });
  const server: Server = await serveFolder(KIT_ICONS_DIST);
  let browser: Browser | null = null;
  try {
    browser = await chromium.launch({ executablePath: process.env.TARNWICK_CHROMIUM_BIN ?? '/usr/bin/chromium', headless: true });
    const page = await browser.newPage();
    const { port } = server.address() as AddressInfo;
    await page.goto(`http://127.0.0.1:${port}/tests/page/kit-icons.html`);
    await page.waitForSelector('[data-name] .vexlo-icon');
    const opened = browser;
    return {
      page,
      async close() {
        await opened.close();
        await new Promise<void>((r) => server.close(() => r()));
      },
    };
  } catch (error) {
    await browser?.close();
    server.close();
    throw error;
  }
}
