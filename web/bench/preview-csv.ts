// CSV previews of 100 kB, 1 MB and 10 MB in Debian's chromium, from bytes already on
// the page (as a downloaded file's are): the first rows painted, all rows in, and the
// longest main-thread task while the file is read, beside the CSV library parsing the
// same bytes on the page's thread. Rounds alternate between the two; medians are
// printed. Asserts nothing.
import { loadavg } from 'node:os';
import { createTestBackend } from '../src/ipc/testBackend';
import { counted, sized } from '../test-support/benchSize';
import { openTestPage } from '../tests/page/harness/testPages';
import type { CsvBench, ReadFigures } from '../tests/page/preview-csv';

declare const window: Window & { __csvBench: CsvBench };

const SIZES: Array<[string, number]> = sized([
  ['100 kB', 100_000],
  ['1 MB', 1_000_000],
  ['10 MB', 10_000_000],
]);
const ROUNDS = counted(5, 1);

const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const ms = (value: number): string => `${value.toFixed(0)} ms`;

function summary(runs: ReadFigures[]): { first: number; all: number; longest: number; over: number } {
  return {
    first: median(runs.map((r) => r.first)),
    all: median(runs.map((r) => r.all)),
    longest: Math.max(0, ...runs.flatMap((r) => r.longTasks)),
    over: median(runs.map((r) => r.longTasks.length)),
  };
}

const opened = await openTestPage('preview-csv', createTestBackend(), '__csvBench');
try {
  console.log(`CSV preview, ${ROUNDS} alternating rounds per size, medians; load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (const [label, bytes] of SIZES) {
    const made = await opened.page.evaluate((n) => window.__csvBench.make(n), bytes);
    // One read first: the readers' modules and the worker script load then.
    await opened.page.evaluate(() => window.__csvBench.preview());
    const project: ReadFigures[] = [];
    const anchor: ReadFigures[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      project.push(await opened.page.evaluate(() => window.__csvBench.preview()));
      anchor.push(await opened.page.evaluate(() => window.__csvBench.anchor()));
    }
    const p = summary(project);
    const a = summary(anchor);
    const longest = (s: typeof p): string => (s.longest === 0 ? 'none over 50 ms' : `longest ${ms(s.longest)}, ${s.over} over 50 ms per read`);
    console.log(
      `  ${label} (${(made / 1e6).toFixed(2)} MB): first rows painted ${ms(p.first)} (target ≤ 300 ms at 10 MB), all rows in ${ms(p.all)}, main thread: ${longest(p)} (target none over 50 ms)` +
        ` | anchor, the library parsing on the page: ${ms(a.all)}, ${longest(a)}; first rows ${(p.first / a.all).toFixed(2)}× the anchor's whole parse`,
    );
  }
} finally {
  await opened.close();
}
