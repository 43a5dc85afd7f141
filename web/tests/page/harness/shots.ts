// Screenshots read as pixels inside the page, where a test's look at thousands of them runs fast.
import type { Page } from 'playwright-core';

/** What a following `page.evaluate` finds as `window.__shots[name]`: each shot's pixels. */
export type ShotsInPage = Record<string, ImageData>;

/** Decodes each screenshot in the page into `window.__shots` under its name. */
export async function putShotsInPage(page: Page, shots: Record<string, Buffer>): Promise<void> {
  const encoded = Object.fromEntries(Object.entries(shots).map(([name, png]) => [name, png.toString('base64')]));
  await page.evaluate(async (all) => {
    const decoded: Record<string, ImageData> = {};
    for (const [name, data] of Object.entries(all)) {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [image.width, image.height];
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      decoded[name] = context.getImageData(0, 0, image.width, image.height);
    }
    (window as unknown as { __shots: Record<string, ImageData> }).__shots = decoded;
  }, encoded);
}
