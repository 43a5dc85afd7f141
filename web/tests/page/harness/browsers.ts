// The chromium an app of the harness runs in. The page tests share one browser per test file (their
// setup file turns the sharing on and closes it when the file ends), each app in a context of its
// own: its own storage, cookies and cache, as a new browser would have, without the start of a
// browser per test. Others (the benchmarks) start a browser per app, as they measure it so.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { laneBrowserArgs } from './lanes';

let sharing = false;
let shared: Promise<Browser> | undefined;

function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: laneBrowserArgs() });
}

/** Turns sharing on for this file; the function returned closes the file's browser. */
export function shareBrowserPerFile(): () => Promise<void> {
  sharing = true;
  return async () => {
    const browser = await shared?.catch(() => undefined);
    shared = undefined;
    await browser?.close();
  };
}

/** A fresh context for one app, and what closes it (and the browser, when it is the app's own). */
export async function openContext(): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  if (!sharing) {
    const browser = await launch();
    try {
      return { context: await browser.newContext(), close: () => browser.close() };
    } catch (error) {
      await browser.close();
      throw error;
    }
  }
  // A browser that crashed or was closed is started again for the next app.
  const running = await shared?.catch(() => undefined);
  if (!running?.isConnected()) shared = launch();
  const context = await (await shared!).newContext();
  return { context, close: () => context.close() };
}

/** The pages open in this file's shared browser now. */
export async function pagesOfThisFile(): Promise<Page[]> {
  const running = await shared?.catch(() => undefined);
  return running?.contexts().flatMap((context) => context.pages()) ?? [];
}
