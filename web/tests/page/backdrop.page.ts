// The page's backdrop: drawn into a canvas once a window size, it must look as the CSS gradients
// it stands for, at the window sizes the app meets (wide, tall, small), and follow a resize.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openContext } from './harness/browsers';
import { putShotsInPage, type ShotsInPage } from './harness/shots';

const source = readFileSync(resolve(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
// The shell page without its application: the boot card off, so only the backdrop shows.
const shellPage = source.replace(/<script type="module"[^>]*><\/script>/, '').replace('<div id="app">', '<div id="app" style="display: none">');

const GRADIENTS = `
  radial-gradient(circle at 20% 15%, rgba(99, 102, 241, 0.12), transparent 45%),
  radial-gradient(circle at 85% 20%, rgba(139, 92, 246, 0.1), transparent 45%),
  radial-gradient(circle at 75% 85%, rgba(168, 85, 247, 0.08), transparent 45%),
  radial-gradient(circle at 15% 80%, rgba(59, 130, 246, 0.08), transparent 45%),
  linear-gradient(135deg, #f0f4f8 0%, #f8fafc 25%, #ffffff 50%, #f8fafc 75%, #f0f4f8 100%)`;

let close: () => Promise<void>;
let page: Page;

beforeAll(async () => {
  const opened = await openContext();
  close = opened.close;
  page = await opened.context.newPage();
});
afterAll(() => close?.());

/** The window's look: a screenshot of it. */
const shot = (): Promise<Buffer> => page.screenshot();

/** The largest difference of one colour channel between two shots, and the share of pixels that differ by more than 2. */
async function compare(ours: Buffer, reference: Buffer): Promise<{ largest: number; off: number }> {
  await putShotsInPage(page, { ours, reference });
  return page.evaluate(() => {
    const shots = (window as unknown as { __shots: ShotsInPage }).__shots;
    const [a, b] = [shots.ours!.data, shots.reference!.data];
    let largest = 0;
    let off = 0;
    for (let at = 0; at < a.length; at += 4) {
      const difference = Math.max(Math.abs(a[at]! - b[at]!), Math.abs(a[at + 1]! - b[at + 1]!), Math.abs(a[at + 2]! - b[at + 2]!));
      if (difference > largest) largest = difference;
      if (difference > 2) off++;
    }
    return { largest, off: off / (a.length / 4) };
  });
}

/** A shot of the same window with the CSS gradients in the backdrop's place. */
async function referenceShot(): Promise<Buffer> {
  await page.evaluate((gradients) => {
    document.getElementById('page-backdrop')!.style.visibility = 'hidden';
    document.documentElement.style.background = gradients;
  }, GRADIENTS);
  const reference = await shot();
  await page.evaluate(() => {
    document.getElementById('page-backdrop')!.style.visibility = '';
    document.documentElement.style.background = '';
  });
  return reference;
}

describe('page backdrop', () => {
  it.each([
    [1200, 800],
    [640, 900],
    [360, 240],
  ])('draws what the CSS gradients draw at %ix%i', async (width, height) => {
    await page.setViewportSize({ width, height });
    await page.setContent(shellPage);
    const ours = await shot();
    const { largest, off } = await compare(ours, await referenceShot());
    // The two paths round and dither gradients differently: a few steps in places, none visible.
    expect(largest).toBeLessThanOrEqual(6);
    expect(off).toBeLessThan(0.01);
  });

  it('is drawn again for the new size when the window changes', async () => {
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.setContent(shellPage);
    await page.setViewportSize({ width: 700, height: 500 });
    await page.waitForFunction(() => document.querySelector<HTMLCanvasElement>('#page-backdrop')?.width === 700 * devicePixelRatio);
    const { largest, off } = await compare(await shot(), await referenceShot());
    expect(largest).toBeLessThanOrEqual(6);
    expect(off).toBeLessThan(0.01);
  });

  it('is not shown for the about window, whose background is solid', async () => {
    await page.setContent(shellPage.replace('<html lang="en">', '<html lang="en" data-entry="about">'));
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('page-backdrop')!).display)).toBe('none');
  });
});
