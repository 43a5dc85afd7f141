// What the pages showed when a page test failed: a screenshot and the page's address and text for
// each page open in the file's browser, in build/test-artifacts/pages. A wait that gave up says
// what it waited for; this says what was there instead.
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { pagesOfThisFile } from './browsers';

const artifacts = resolve(import.meta.dirname, '..', '..', '..', '..', 'build', 'test-artifacts', 'pages');

/** A file name's part from a test's name: letters and digits of any script, the rest as dashes. */
function slug(text: string): string {
  return text.replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-|-$/g, '').slice(0, 80);
}

/** The page's address and text, or why they could not be read. */
export async function whatPageShows(page: Page): Promise<string> {
  return page
    .evaluate(() => `${location.href}\n\n${document.body.innerText}`)
    .catch((error: unknown) => `(the page could not be read: ${String(error)})`);
}

async function keep(page: Page, stem: string): Promise<string> {
  writeFileSync(`${stem}.txt`, await whatPageShows(page));
  await page.screenshot({ path: `${stem}.png`, timeout: 10_000 }).catch(() => undefined);
  return `${stem}.png`;
}

/** Keeps what each open page shows, under the file's and the test's names, and says where. */
export async function keepFailedPages(file: string, test: string): Promise<void> {
  const pages = await pagesOfThisFile();
  if (pages.length === 0) return;
  mkdirSync(artifacts, { recursive: true });
  const stem = join(artifacts, `${basename(file, '.page.ts')}-${slug(test)}`);
  const kept = await Promise.all(pages.map((page, index) => keep(page, `${stem}-${index + 1}`)));
  console.log(`what the open pages showed when the test failed: ${kept.join(', ')} (and .txt beside each)`);
}
