// The skills pages' figures. Prints; asserts nothing.
//   1. In Debian's chromium against the stand-in cloud with 5,000 market rows: the time from
//      the list answer to 50 cards painted, and the time per appended page of 50 cards when
//      the grid grows to 500 and to 5,000 cards, with the tasks over 50 ms while appending.
//   2. In the real shell under Xvfb: write_temp_file with 1 MiB and 10 MiB (the bytes marked as
//      the command's byte list, as the page's wrapper sends them), readFile of
//      the same files, and the quick share of a skill holding 10 MiB against the stand-in cloud.
// Needs scripts/build (the shell and the stand-in engine) and the cloud's port free.
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { marketSkillsFixture } from '../../tools/cloud/cloud.mjs';
import { clickWhenThere, placeEngineStandin, setFieldText, signInInShell, startCloudOnBuildPort, startShell } from '../e2e/support';
import { counted, sized } from '../test-support/benchSize';
import { launchApp, signInOnPage, standIn } from '../tests/page/harness';
import cloudSetup from '../tests/page/harness/cloudSetup';

const ms = (value: number): string => `${value.toFixed(1)} ms`;
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

// In the page: waits until the square grid holds `count` cards (drawn or not: a long grid draws
// the rows on screen), then for the frame that paints them; answers that moment and the end of
// the latest HTTP body read before the cards came.
const PAINTED = `async (count) => {
  const grid = () => document.querySelector('[data-grid="square"]');
  const cards = () => Number(grid()?.dataset.cards ?? 0);
  await new Promise((resolve) => {
    if (cards() >= count) return resolve();
    const watch = new MutationObserver(() => { if (cards() >= count) { watch.disconnect(); resolve(); } });
    watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-cards'] });
  });
  const inserted = performance.now();
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const painted = performance.now();
  const answers = performance.getEntriesByType('resource').filter((e) => e.name.includes('/http/') && e.responseEnd <= inserted);
  const answered = Math.max(...answers.map((e) => e.responseEnd));
  return { answered, inserted, painted };
}`;

const MARKET_ROWS = counted(5_000, 200);

async function chromiumFigures(): Promise<void> {
  await standIn('reset');
  await standIn('fixture', { name: 'marketSkills', value: marketSkillsFixture(MARKET_ROWS) });
  const app = await launchApp({ hash: '#/talk' });
  try {
    const { page } = app;
    await signInOnPage(app);
    await page.waitForSelector('.rail-entry:has-text("技能")', { timeout: 30_000 });
    await page.click('.rail-entry:has-text("技能")');
    const first = await page.evaluate(`(${PAINTED})(50)`) as { answered: number; painted: number };
    const firsts = [first.painted - first.answered];
    // An even count, so that the last filter shows all sources again.
    for (let i = 0; i < counted(6, 2); i++) {
      // A source filter reloads the first page from an empty grid.
      const answered = page.waitForResponse((response) => response.url().includes('/http/'), { timeout: 120_000 });
      await page.click(`[data-source="${i % 2 === 0 ? 'OFFICIAL' : 'all'}"]`);
      await answered;
      const run = (await page.evaluate(`(${PAINTED})(50)`)) as { answered: number; painted: number };
      firsts.push(run.painted - run.answered);
    }
    const firstPage = median(firsts.slice(1));
    console.log(`Market (${MARKET_ROWS} rows at the stand-in; target: 50 cards at most 100 ms, no task over 50 ms while appending, at every size):`);
    console.log(`      50 cards, list answer to painted: first ${ms(firsts[0]!)}, median of the next six ${ms(firstPage)}`);

    await page.evaluate(`(() => {
      window.__tasks = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__tasks.push(e.duration); })
        .observe({ type: 'longtask' });
    })()`);
    // Appended pages by the size the grid reaches: request included, and answer to paint.
    const bySize = new Map<number, { appends: number[]; answerToPaint: number[]; tasks: number[] }>([
      [500, { appends: [], answerToPaint: [], tasks: [] }],
      [5_000, { appends: [], answerToPaint: [], tasks: [] }],
    ]);
    for (let shown = 100; shown <= MARKET_ROWS; shown += 50) {
      const bucket = bySize.get(shown <= 500 ? 500 : 5_000)!;
      await page.evaluate('window.__tasks.length = 0');
      const started = await page.evaluate(() => {
        const grid = document.querySelector('[data-grid="square"]')!;
        const at = performance.now();
        grid.scrollTo(0, grid.scrollHeight);
        return at;
      });
      const run = (await page.evaluate(`(${PAINTED})(${shown})`)) as { answered: number; painted: number };
      bucket.appends.push(run.painted - started);
      bucket.answerToPaint.push(run.painted - run.answered);
      bucket.tasks.push(...((await page.evaluate('window.__tasks')) as number[]));
    }
    for (const [size, bucket] of bySize) {
      if (bucket.appends.length === 0) continue;
      const near = bucket.appends.slice(-5);
      console.log(
        `  ${String(size).padStart(6)} cards, appended page (scroll to 50 more painted, request included): median of the last five ${ms(median(near))},` +
          ` slowest ${ms(Math.max(...bucket.appends))}; answer to paint median ${ms(median(bucket.answerToPaint.slice(-5)))};` +
          ` ratio to the first page ${(median(bucket.answerToPaint.slice(-5)) / firstPage).toFixed(2)}; tasks over 50 ms while growing to it: ${bucket.tasks.length}` +
          `${bucket.tasks.length ? ` (longest ${ms(Math.max(...bucket.tasks))})` : ''}`,
      );
    }
  } finally {
    await app.close();
  }
}

async function shellFigures(): Promise<void> {
  const shell = await startShell({});
  try {
    await shell.waitFor(`window.__TARNWICK_IPC__ !== undefined && document.readyState === 'complete'`, 'the page', 600);
    // A 10 MiB write and read take longer than the driver's default 30 s for one script on a loaded machine.
    await shell.driver.setTimeouts({ script: 180_000 });
    for (const mib of sized([1, 10])) {
      const outcome = await shell.driver.run<{ write: number[]; read: number[]; size: number }>(
        `const size = arguments[0] * 1024 * 1024;
         const bytes = new Uint8Array(size);
         for (let i = 0; i < size; i++) bytes[i] = (i * 31) & 0xff;
         const write = [], read = [];
         let path = '', got = 0;
         for (let run = 0; run < (arguments[0] > 1 ? 1 : 3); run++) {
           let at = performance.now();
           // The form skillsApi.writeTempFile sends (byteList in src/ipc/core.ts).
           const content = { [Symbol.for('tarnwick.ipc.byteList')]: bytes };
           path = await window.__TARNWICK_IPC__.invoke('write_temp_file', { fileName: 'bench_' + arguments[0] + '.zip', content });
           write.push(performance.now() - at);
           at = performance.now();
           const answer = await window.__TARNWICK_IPC__.invoke('plugin:fs|read_file', { path });
           read.push(performance.now() - at);
           got = answer.length ?? answer.byteLength;
         }
         return { write, read, size: got };`.replaceAll('arguments[0]', 'args[0]'),
        [mib],
      ).catch((error: unknown) => ({ ok: false as const, error }));
      if (!outcome.ok) {
        console.log(`Shell, ${mib} MiB: no figure (${String((outcome.error as { message?: string })?.message ?? outcome.error)})`);
        continue;
      }
      const times = outcome.value;
      console.log(
        `Shell, ${mib} MiB: write_temp_file median ${ms(median(times.write))} (first ${ms(times.write[0]!)}), readFile median ${ms(median(times.read))} (first ${ms(times.read[0]!)}); read back ${times.size} bytes`,
      );
    }
  } finally {
    await shell.stop();
  }
}

// The quick share of a custom skill holding 10 MiB that does not compress: from "确定" to the
// share result (the shell packs it, the page reads the zip, the upload URL, the PUT through
// the HTTP facility, the confirm).
async function quickShareFigure(): Promise<void> {
  const cloud = await startCloudOnBuildPort();
  const shell = await startShell({
    prepare: (home, binDir) => {
      placeEngineStandin(binDir);
      const folder = join(home.home, '.config', 'tarnwick', 'custom_skills', 'big-share');
      mkdirSync(join(folder, 'assets'), { recursive: true });
      writeFileSync(join(folder, 'SKILL.md'), '---\nname: big-share\ndescription: 10 MiB\n---\n\n# big-share\n');
      writeFileSync(join(folder, 'assets', 'blob.bin'), randomBytes(counted(10, 1) * 1024 * 1024));
    },
  });
  try {
    await signInInShell(shell, cloud);
    await shell.driver.executeSync(`location.hash = '#/skills'; return null;`);
    await shell.waitFor(`document.querySelectorAll('.vexlo-tabs-tab').length > 0`, 'the skills page', 900);
    await shell.driver.executeSync(`[...document.querySelectorAll('.vexlo-tabs-tab')].find((t) => t.textContent.includes('我的技能')).click(); return null;`);
    await clickWhenThere(shell, '[data-sub-tab="imported"]');
    const card = `.skill-card[data-skill-id="custom:big-share"]`;
    await shell.waitFor(`document.querySelector('${card} .skill-card-more') !== null`, 'the card', 900);
    await shell.driver.executeSync(`document.querySelector('${card} .skill-card-more').dispatchEvent(new MouseEvent('mouseenter')); return null;`);
    const item = `[...document.querySelectorAll('.vexlo-dropdown-item')].find((el) => el.textContent.trim() === '分享')`;
    await shell.waitFor(`${item} !== undefined`, 'the share item', 900);
    await shell.driver.executeSync(`${item}.click(); return null;`);
    await shell.waitFor(`document.querySelector('.skill-quick-share-modal') !== null`, 'the quick share dialog', 900);
    await setFieldText(shell, '.skill-quick-share-modal .skill-share-author input', '小林');
    await setFieldText(shell, '.skill-quick-share-modal .skill-share-version input', '1.0.0');
    await clickWhenThere(shell, '.skill-quick-share-modal .skill-share-category .vexlo-select-selection');
    await shell.waitFor(`[...document.querySelectorAll('.vexlo-select-item')].some((el) => el.offsetParent !== null)`, 'the categories', 900);
    await shell.driver.executeSync(`[...document.querySelectorAll('.vexlo-select-item')].find((el) => el.offsetParent !== null).click(); return null;`);
    const outcome = await shell.driver.run<number>(
      `const at = performance.now();
       document.querySelector('.skill-quick-share-modal .skill-share-submit').click();
       await new Promise((resolve) => {
         const done = () => document.querySelector('.share-submit-result-modal') !== null;
         if (done()) return resolve();
         const watch = new MutationObserver(() => { if (done()) { watch.disconnect(); resolve(); } });
         watch.observe(document.body, { childList: true, subtree: true });
       });
       return performance.now() - at;`,
    );
    const uploaded = cloud.uploads().get('big-share.zip');
    console.log(
      outcome.ok
        ? `Shell, quick share of a 10 MiB skill, "确定" to the share result: ${ms(outcome.value)} (the stand-in received ${uploaded?.length ?? 0} bytes)`
        : `Shell, quick share of a 10 MiB skill: no figure (${JSON.stringify(outcome.error)})`,
    );
  } finally {
    await shell.stop();
    await cloud.close();
  }
}

const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load average at start: ${load()}`);
const stopCloud = await cloudSetup();
try {
  await chromiumFigures();
} finally {
  await stopCloud();
}
await shellFigures();
await quickShareFigure();
console.log(`load average at end: ${load()}`);
