// The workspace panel's heavy paths in Debian's chromium, over the real-file test
// back end. Prints figures; asserts nothing.
//   1. On the workspace test page: folders of 500, 5,000 and 50,000 entries listed and
//      painted by the tree (beside the test back end's listing alone: the shell's own
//      listing is measured in the real shell, e2e/bench-workspace-tree.ts) and the
//      search's filter painted after its delay (beside a plain filter of the names);
//      the first page of a 50-page PDF; the tables of a 10,000-row CSV and a 5,000-row
//      workbook.
//   2. In the app: the talk route's modules before and after a preview of each
//      heavy kind, showing that the readers load on first use.
// Needs the stand-in engine built (scripts/build) and the cloud's port free.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createTestBackend } from '../src/ipc/testBackend';
import { counted, sized } from '../test-support/benchSize';
import { docxDocument, pdfDocument, workbook } from '../test-support/fileFixtures';
import cloudSetup from '../tests/page/harness/cloudSetup';
import { launchApp, signInOnPage } from '../tests/page/harness';
import { openTestPage } from '../tests/page/harness/testPages';
import type { WorkspaceHarness } from '../tests/page/workspace';

declare const window: Window & { __workspace: WorkspaceHarness };

const TREE_SIZES = sized([500, 5_000, 50_000]);
/** Every hundredth name holds the search text. */
const MATCH_EVERY = 100;
const ms = (value: number): string => `${value.toFixed(1)} ms`;
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

const entryName = (i: number): string => (i % MATCH_EVERY === 0 ? `quarterly-report-${i}.md` : `note-${String(i).padStart(5, '0')}.txt`);

function makeFiles(space: string): { trees: string[]; heavy: string } {
  const trees = TREE_SIZES.map((size) => {
    const tree = join(space, `tree-${size}`);
    mkdirSync(tree);
    for (let i = 0; i < size; i++) writeFileSync(join(tree, entryName(i)), '');
    return tree;
  });
  const heavy = join(space, 'heavy');
  mkdirSync(heavy);
  writeFileSync(join(heavy, 'fifty.pdf'), pdfDocument(50));
  const csv = ['编号,名称,数量,单价,备注'];
  for (let i = 0; i < 10_000; i++) csv.push(`${i},商品 ${i},${i % 97},${(i * 1.5).toFixed(2)},第 ${i} 行`);
  writeFileSync(join(heavy, 'rows.csv'), `${csv.join('\n')}\n`);
  const sheet: unknown[][] = [['编号', '名称', '数量', '单价', '备注']];
  for (let i = 0; i < 5_000; i++) sheet.push([i, `商品 ${i}`, i % 97, i * 1.5, `第 ${i} 行`]);
  writeFileSync(join(heavy, 'rows.xlsx'), workbook({ 明细: sheet }));
  writeFileSync(join(heavy, 'letter.docx'), docxDocument(['致用户的信', '正文']));
  return { trees, heavy };
}

async function harnessFigures(space: string, trees: string[], heavy: string): Promise<void> {
  const opened = await openTestPage('workspace', createTestBackend({ fsRoot: space }), '__workspace');
  const page = opened.page;
  try {
    console.log(`load average at start: ${load()}`);
    console.log('Tree (target at 5,000 and 50,000 entries: first show at most 100 ms, filter at most 50 ms):');
    for (const [at, tree] of trees.entries()) {
      const size = TREE_SIZES[at]!;
      const matches = size / MATCH_EVERY;
      const shows: number[] = [];
      const listings: number[] = [];
      const owns: number[] = [];
      for (let i = 0; i < counted(6, 2); i++) {
        // An empty tree in between, so each run builds all rows again.
        await page.evaluate(() => window.__workspace.loadTree([]));
        shows.push(await page.evaluate((paths) => window.__workspace.loadTree(paths), [tree]));
        const phases = await page.evaluate(() => window.__workspace.phases);
        listings.push(phases.listed);
        owns.push(phases.rendered + phases.painted);
      }
      const rows = await page.evaluate(() => window.__workspace.rows());
      const drawn = await page.evaluate(() => window.__workspace.drawnRows());
      const filters: number[] = [];
      for (let i = 0; i < counted(5, 1); i++) {
        filters.push(await page.evaluate(([text, n]) => window.__workspace.filter(text, n), ['REPORT', matches] as [string, number]));
        await page.evaluate(([text, n]) => window.__workspace.filter(text, n), ['', size] as [string, number]);
      }
      // The anchor of the filter: the same names filtered as plain strings.
      const plain = await page.evaluate(
        ([n, every]) => {
          const names = Array.from({ length: n }, (_, i) => (i % every === 0 ? `quarterly-report-${i}.md` : `note-${String(i).padStart(5, '0')}.txt`));
          const start = performance.now();
          const kept = names.filter((name) => name.toLowerCase().includes('report')).length;
          return { ms: performance.now() - start, kept };
        },
        [size, MATCH_EVERY] as [number, number],
      );
      const show = median(shows.slice(1));
      const listing = median(listings.slice(1));
      const filter = median(filters);
      console.log(
        `  ${String(size).padStart(6)} entries (${rows} rows, ${drawn} drawn): first show ${ms(shows[0]!)}, then median ${ms(show)}` +
          ` (listing by the test back end, not the shell, ${ms(listing)}, ratio ${(show / listing).toFixed(2)}; the tree's own share, listed to painted, ${ms(median(owns.slice(1)))});` +
          ` filter to ${matches} rows, end of the 300 ms delay to painted: median ${ms(filter)} (plain filter of the names ${plain.ms.toFixed(2)} ms)`,
      );
    }

    const previews: Array<[string, string, string]> = [
      ['first PDF page (50 pages)', 'fifty.pdf', '.file-preview-pdf canvas'],
      ['CSV table (10,000 rows)', 'rows.csv', '.file-preview-csv tbody tr'],
      ['workbook table (5,000 rows)', 'rows.xlsx', '.file-preview-sheet tbody tr'],
    ];
    for (const [what, name, selector] of previews) {
      const times: number[] = [];
      for (let i = 0; i < counted(4, 2); i++) {
        await page.evaluate(() => window.__workspace.reset());
        times.push(await page.evaluate(([path, file]) => window.__workspace.preview(path, file), [join(heavy, name), name] as [string, string]));
      }
      const shown = await page.evaluate((s) => window.__workspace.shown(s), selector);
      console.log(`Preview, ${what} painted: first (reader loaded) ${ms(times[0]!)}, then median ${ms(median(times.slice(1)))}; ${shown} × ${selector}`);
    }
  } finally {
    await opened.close();
  }
}

interface Module {
  name: string;
  bytes: number;
}

async function moduleFigures(space: string, heavy: string): Promise<void> {
  const workspace = join(space, 'work');
  mkdirSync(workspace);
  const app = await launchApp({ config: { workspace }, fsRoot: space, hash: '#/talk' });
  try {
    const { page } = app;
    await signInOnPage(app);
    await page.waitForSelector('.chat-input-page textarea', { timeout: 30_000 });
    const modules = (): Promise<Module[]> =>
      page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .filter((e) => /\/assets\/[^/]+\.m?js$/.test(new URL(e.name).pathname))
          .map((e) => ({ name: new URL(e.name).pathname.slice('/assets/'.length), bytes: (e as PerformanceResourceTiming).decodedBodySize })),
      );
    const kb = (list: Module[]): string => `${(list.reduce((sum, m) => sum + m.bytes, 0) / 1024).toFixed(0)} kB`;
    const readers = /^(workbookRows|docxHtml|pdfView|pdf\.worker|csvRows|codeView)/;
    const first = await modules();
    console.log(`Talk route, first load: ${first.length} modules, ${kb(first)}; readers among them: ${first.filter((m) => readers.test(m.name)).map((m) => m.name).join(', ') || 'none'}`);

    await page.fill('.chat-input-page textarea', `[file ${heavy}]`);
    await page.press('.chat-input-page textarea', 'Enter');
    await page.locator('.file-tree .vexlo-tree-node', { hasText: 'rows.xlsx' }).waitFor({ timeout: 30_000 });
    let seen = new Set((await modules()).map((m) => m.name));
    const after = async (what: string): Promise<void> => {
      const now = await modules();
      const added = now.filter((m) => !seen.has(m.name));
      seen = new Set(now.map((m) => m.name));
      console.log(`  after ${what}: +${added.length} modules, +${kb(added)} (${added.map((m) => `${m.name} ${(m.bytes / 1024).toFixed(0)} kB`).join(', ') || 'none'})`);
    };
    await after('the panel opened');
    for (const [name, shown] of [
      ['rows.xlsx', '.file-preview-sheet'],
      ['letter.docx', '.file-preview-document'],
      ['fifty.pdf', '.file-preview-pdf canvas'],
    ] as const) {
      await page.locator('.file-tree .vexlo-tree-node', { hasText: name }).click();
      await page.waitForSelector(shown, { timeout: 30_000 });
      await after(`a ${name.slice(name.lastIndexOf('.') + 1)} preview`);
    }
  } finally {
    await app.close();
  }
}

const space = mkdtempSync(join(tmpdir(), 'tarnwick-bench-workspace-'));
const stopCloud = await cloudSetup();
try {
  const { trees, heavy } = makeFiles(space);
  await harnessFigures(space, trees, heavy);
  await moduleFigures(space, heavy);
  console.log(`load average at end: ${load()}`);
} finally {
  await stopCloud();
  rmSync(space, { recursive: true, force: true });
}
