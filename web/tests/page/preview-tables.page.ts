// The file preview's large files in chromium: tables read by workers from the
// build's own assets and shown from their first batch, drawing only the rows in
// view; PDF pages and tables that stay inside a narrow panel.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createTestBackend } from '../../src/ipc/testBackend';
import { pdfDocument, workbook } from '../../test-support/fileFixtures';
import { LONG } from './harness';
import { openTestPage, type OpenedTestPage } from './harness/testPages';
import type { WorkspaceHarness } from './workspace';

declare const window: Window & { __workspace: WorkspaceHarness; __rowsSeen: number[] };

const ROWS = 20_000;
let space: string;
let opened: OpenedTestPage;

beforeAll(async () => {
  space = mkdtempSync(join(tmpdir(), 'tarnwick-preview-tables-'));
  const csv = ['编号,名称,备注'];
  for (let i = 0; i < ROWS; i++) csv.push(`${i},商品 ${i},第 ${i} 行`);
  writeFileSync(join(space, 'rows.csv'), `${csv.join('\n')}\n`);
  const sheet: unknown[][] = [['编号', '名称']];
  for (let i = 0; i < 3_000; i++) sheet.push([i, `商品 ${i}`]);
  writeFileSync(join(space, 'rows.xlsx'), workbook({ 明细: sheet, 空表: [['空']] }));
  writeFileSync(join(space, 'wide.pdf'), pdfDocument(1));
  const sales = ['日期,城市,销量'];
  for (let i = 0; i < 200; i++) sales.push(`2024-01-${String((i % 28) + 1).padStart(2, '0')},北京,${i * 3}`);
  writeFileSync(join(space, 'sales.csv'), sales.join('\n'));
  opened = await openTestPage('workspace', createTestBackend({ fsRoot: space }), '__workspace');
});

afterAll(async () => {
  await opened?.close();
  if (space) rmSync(space, { recursive: true, force: true });
});

const preview = (name: string) =>
  opened.page.evaluate(([path, file]) => window.__workspace.preview(path, file), [join(space, name), name] as [string, string]);

/** The worker scripts the page loaded, by file name. */
const workers = () =>
  opened.page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .map((entry) => new URL(entry.name).pathname)
      .filter((path) => /Reader\.worker[^/]*\.js$/.test(path))
      .map((path) => path.replace(/(Reader\.worker)-[^/]*\.js$/, '$1')),
  );

/** The darkest channel value of any pixel of a PNG (given in Base64), read in the page. */
async function darkestPixel(png: string): Promise<number> {
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const context = new OffscreenCanvas(picture.width, picture.height).getContext('2d')!;
  context.drawImage(picture, 0, 0);
  const { data } = context.getImageData(0, 0, picture.width, picture.height);
  let darkest = 255;
  for (let at = 0; at < data.length; at += 4) darkest = Math.min(darkest, data[at]!, data[at + 1]!, data[at + 2]!);
  return darkest;
}

describe('preview tables in chromium', () => {
  it('shows a CSV from its first batch, in a worker, with only the rows in view drawn over the height of all', async () => {
    const { page } = opened;
    // Each drawn state of the table, from its first one on.
    await page.evaluate(() => {
      window.__rowsSeen = [];
      new MutationObserver(() => {
        const sizer = document.querySelector<HTMLElement>('.file-preview-csv .preview-table-sizer');
        if (!sizer) return;
        const height = parseFloat(sizer.style.height);
        if (window.__rowsSeen.at(-1) !== height) window.__rowsSeen.push(height);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
    });
    await preview('rows.csv');
    const table = page.locator('.file-preview-csv');
    const rowHeight = await table.locator('tbody tr').first().evaluate((row) => row.getBoundingClientRect().height);
    await expect.poll(() => table.locator('.preview-table-sizer').evaluate((s) => s.getBoundingClientRect().height), LONG).toBeCloseTo((ROWS + 1) * rowHeight, 0);
    expect(await workers()).toEqual(['/assets/csvReader.worker']);
    // Shown with its first hundred rows before the rest were read, growing batch by batch.
    const seen = await page.evaluate(() => window.__rowsSeen);
    expect(seen[0]).toBeCloseTo(101 * rowHeight, 0);
    expect(seen.length).toBeGreaterThan(2);

    expect(await table.locator('th').allTextContents()).toEqual(['编号', '名称', '备注']);
    expect(await table.locator('tbody tr').count()).toBeLessThan(80);
    expect(await table.locator('tbody tr').first().locator('td').allTextContents()).toEqual(['0', '商品 0', '第 0 行']);

    // The last row, reached by scrolling, sits where a table of all rows would have it.
    await table.evaluate((scroller) => (scroller.scrollTop = scroller.scrollHeight));
    const last = table.locator(`tbody tr[data-row="${ROWS - 1}"]`);
    await last.waitFor(LONG);
    expect(await last.locator('td').allTextContents()).toEqual([String(ROWS - 1), `商品 ${ROWS - 1}`, `第 ${ROWS - 1} 行`]);
    const [lastBox, view] = await Promise.all([last.boundingBox(), table.boundingBox()]);
    expect(Math.abs(lastBox!.y + lastBox!.height - (view!.y + (await table.evaluate((s) => s.clientHeight))))).toBeLessThan(2);
    expect(await table.locator('tbody tr').count()).toBeLessThan(80);
  });

  it('reads a workbook in its worker and draws each sheet\'s rows in view', async () => {
    await preview('rows.xlsx');
    const { page } = opened;
    await expect.poll(() => page.locator('.file-preview-sheet-name').allTextContents(), LONG).toEqual(['明细', '空表']);
    expect(await workers()).toContain('/assets/workbookReader.worker');
    const first = page.locator('.file-preview-sheet').first();
    expect(await first.locator('tbody tr').first().locator('td').allTextContents()).toEqual(['编号', '名称']);
    expect(await first.locator('tbody tr').count()).toBeLessThan(60);
    expect(await page.locator('.file-preview-sheet').nth(1).locator('td').allTextContents()).toEqual(['空']);
  });

  it('fits a PDF page and a table to a narrow panel, cutting nothing at its right edge', async () => {
    const { page } = opened;
    await page.evaluate(() => (document.getElementById('workspace')!.style.width = '640px'));
    const body = page.locator('.file-preview-body');
    const inside = async (selector: string): Promise<void> => {
      const [box, panel] = await Promise.all([page.locator(selector).first().boundingBox(), body.boundingBox()]);
      expect(box!.x).toBeGreaterThanOrEqual(panel!.x);
      expect(box!.x + box!.width).toBeLessThanOrEqual(panel!.x + panel!.width + 0.5);
    };

    await preview('wide.pdf');
    const canvas = page.locator('.file-preview-pdf canvas');
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => c.width), LONG).toBeGreaterThan(640);
    await inside('.file-preview-pdf canvas');
    // Scaled as a whole: the page keeps its proportions.
    const [drawn, shown] = await canvas.evaluate((c: HTMLCanvasElement) => [c.width / c.height, c.clientWidth / c.clientHeight]);
    expect(shown).toBeCloseTo(drawn!, 1);
    expect(await body.evaluate((b) => b.scrollWidth <= b.clientWidth)).toBe(true);

    // A table wider than the panel scrolls inside it.
    await preview('rows.csv');
    await page.locator('.file-preview-csv tbody tr').first().waitFor(LONG);
    await inside('.file-preview-csv');
    expect(await body.evaluate((b) => b.scrollWidth <= b.clientWidth)).toBe(true);

    // Every cell of a short text shows it whole, and scrolled rows stay under the header.
    await preview('sales.csv');
    const table = page.locator('.file-preview-csv');
    await table.locator('tbody tr').first().waitFor(LONG);
    const cut = await table.evaluate((scroller) =>
      [...scroller.querySelectorAll('th, tbody tr td')].filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent),
    );
    expect(cut).toEqual([]);
    await table.evaluate((scroller) => (scroller.scrollTop = 300));
    await page.locator('.file-preview-csv tbody tr[data-row="30"]').waitFor(LONG);
    const band = await table.evaluate((scroller) => {
      const box = scroller.getBoundingClientRect();
      return { x: box.x, y: box.y, width: scroller.clientWidth, height: 5 };
    });
    // The header's top edge, above its own text: only its background and borders, nothing of the rows.
    const shot = (await page.screenshot({ clip: band })).toString('base64');
    expect(await page.evaluate(darkestPixel, shot)).toBeGreaterThan(200);
  });
});
