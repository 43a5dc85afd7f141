// The conversation page's figures in Debian's chromium. Prints; asserts nothing.
//   1. On the conversation view's test page (the real view and stores), in alternating
//      rounds beside an anchor: the same Markdown drawn by the libraries alone (markdown-it
//      with the view's options, KaTeX, highlight.js, DOMPurify) where the view draws.
//      A history of 10, 100 and 1,000 turns with Markdown, code and formulas shown at once
//      (time to the first painted frame, heap after; the anchor draws the turns the view
//      draws).
//   2. In the app page against the stand-in engine: "[long 20000 400]" streamed into
//      a conversation, with the main thread's longest stall, the tasks over 50 ms,
//      and the delay from the last part event to its text on screen.
// The answer streamed token by token is measured in the shipped web view (e2e/bench-stream.ts).
//   npm run bench:conversation -- [--rounds R] [--only history|app]   (default 5 rounds, both)
// Needs the stand-in engine built (scripts/build) and the cloud's port free.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import cloudSetup from '../tests/page/harness/cloudSetup';
import { launchApp, signInOnPage } from '../tests/page/harness';
import { createTestBackend } from '../src/ipc/testBackend';
import { counted, sized, smallest } from '../test-support/benchSize';
import { reply } from '../test-support/benchReplies';
import { openTestPage } from '../tests/page/harness/testPages';
import type { ConversationHarness } from '../tests/page/conversation-render';

declare const window: Window & { __conversation: ConversationHarness };

const ms = (value: number): string => `${value.toFixed(1)} ms`;
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');

const roundsAt = process.argv.indexOf('--rounds');
const ROUNDS = roundsAt > 0 ? Number(process.argv[roundsAt + 1]) : counted(5, 1);
if (!Number.isInteger(ROUNDS) || ROUNDS < 1) throw new Error('--rounds needs a whole number above 0');
const onlyAt = process.argv.indexOf('--only');
const ONLY = onlyAt > 0 ? process.argv[onlyAt + 1] : undefined;
if (ONLY !== undefined && !['history', 'app'].includes(ONLY)) throw new Error('--only takes history or app');
const runs = (part: string): boolean => ONLY === undefined || ONLY === part;
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
/** Median and least of a side's rounds. */
const spread = (values: number[]): string => `median ${ms(median(values))} (least ${ms(Math.min(...values))})`;

async function viewFigures(): Promise<void> {
  const opened = await openTestPage('conversation-render', createTestBackend({ config: {} }), '__conversation');
  const { page } = opened;
  try {
    const cdp = await page.context().newCDPSession(page);
    const heap = async (): Promise<number> => {
      await cdp.send('HeapProfiler.collectGarbage');
      return ((await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }).usedSize / 2 ** 20;
    };
    console.log(`load average at start: ${load()}`);
    // Warm-up: the first show compiles the code paths and loads the fonts.
    const warm = Array.from({ length: 20 }, (_, i) => reply(1500, 9000 + i));
    await page.evaluate((a) => window.__conversation.show(a), warm);
    await page.evaluate(() => window.__conversation.clear());
    await page.evaluate((a) => window.__conversation.anchorShow(a, a.length), warm);
    console.log(
      `History shown at once, answers of 1,500 characters; time to the first painted frame, ${ROUNDS} alternating rounds, each with replies not shown before` +
        ' (target at most 300 ms at 1,000 turns; within 2x of the anchor, the same turns drawn by the libraries alone with the same Markdown settings):',
    );
    for (const turns of sized([10, 100, 1_000])) {
      const view: number[] = [];
      const alone: number[] = [];
      let drawn = 0;
      let heapAfter = 0;
      let heapGrowth = 0;
      for (let round = 0; round < ROUNDS; round++) {
        const answers = Array.from({ length: turns }, (_, i) => reply(1500, (round + 1) * 10_000 + i));
        const viewRound = async (): Promise<void> => {
          const before = await heap();
          const shown = await page.evaluate((a) => window.__conversation.show(a), answers);
          heapAfter = await heap();
          heapGrowth = heapAfter - before;
          view.push(shown.ms);
          drawn = shown.drawnTurns;
          await page.evaluate(() => window.__conversation.clear());
        };
        // The anchor draws the turns the view drew: the view goes first in the first round.
        const anchorRound = async (): Promise<void> => {
          alone.push(await page.evaluate(([a, n]) => window.__conversation.anchorShow(a, n), [answers, drawn] as const));
        };
        for (const side of round % 2 === 0 ? [viewRound, anchorRound] : [anchorRound, viewRound]) await side();
      }
      console.log(
        `  ${String(turns).padStart(5)} turns (${drawn} drawn): view ${spread(view)}, heap after ${heapAfter.toFixed(1)} MiB (+${heapGrowth.toFixed(1)} MiB);` +
          ` anchor ${spread(alone)}; ratio of the medians ${(median(view) / median(alone)).toFixed(2)}`,
      );
    }
  } finally {
    await opened.close();
  }
}

// Before any page script: note when each chunk of the event stream that carries
// a part update reaches the page, and watch the main thread.
function watchPage(): void {
  const w = window as unknown as Record<string, unknown>;
  const marks = { lastPartChunk: 0, lastPaint: 0, maxGap: 0, longTasks: [] as number[], streaming: false };
  w.__bench = marks;
  // The answer bodies are the web view's own streams: watch the chunks the page reads from them.
  const read = ReadableStreamDefaultReader.prototype.read;
  const decoder = new TextDecoder();
  ReadableStreamDefaultReader.prototype.read = async function (this: ReadableStreamDefaultReader<unknown>) {
    const result = await read.call(this);
    const value = result.value;
    if (value instanceof Uint8Array && value.length > 0 && decoder.decode(value).includes('message.part.updated')) {
      marks.lastPartChunk = performance.now();
    }
    return result;
  } as typeof read;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) if (marks.streaming) marks.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  let last = performance.now();
  const tick = (now: number): void => {
    if (marks.streaming) marks.maxGap = Math.max(marks.maxGap, now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

const LONG_PROMPT = smallest ? '[long 2000 20]' : '[long 20000 400]';

async function streamFigures(): Promise<void> {
  const workspace = mkdtempSync(join(tmpdir(), 'tarnwick-bench-'));
  const app = await launchApp({ config: { workspace }, hash: '#/talk' });
  try {
    await app.page.addInitScript(watchPage);
    await app.page.reload();
    await signInOnPage(app);
    await app.page.waitForSelector('.chat-input-page textarea', { timeout: 60_000 });
    await app.page.evaluate(() => {
      const marks = (window as unknown as { __bench: Record<string, unknown> }).__bench;
      marks.streaming = true;
      new MutationObserver(() => (marks.lastPaint = performance.now())).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await app.page.fill('.chat-input-page textarea', LONG_PROMPT);
    await app.page.press('.chat-input-page textarea', 'Enter');
    await app.page.waitForSelector('.talk-composer .input-area-stop', { timeout: 120_000 });
    await app.page.waitForSelector('.talk-composer .input-area-stop', { state: 'detached', timeout: 120_000 });
    await new Promise((r) => setTimeout(r, 500));
    const marks = await app.page.evaluate(() => {
      const m = (window as unknown as { __bench: { lastPartChunk: number; lastPaint: number; maxGap: number; longTasks: number[] } }).__bench;
      return { ...m, text: document.querySelector('.session-turn .turn-assistant .md-preview')?.textContent?.length ?? 0 };
    });
    console.log(`"${LONG_PROMPT}" streamed into the conversation page:`);
    console.log(`  longest main-thread stall (frame gap): ${ms(marks.maxGap)}`);
    console.log(`  tasks over 50 ms: ${marks.longTasks.length}${marks.longTasks.length ? ` (longest ${ms(Math.max(...marks.longTasks))})` : ''}`);
    console.log(`  last part event to its text on screen: ${ms(marks.lastPaint - marks.lastPartChunk)}`);
    console.log(`  characters shown at the end: ${marks.text}`);
  } finally {
    await app.close();
    rmSync(workspace, { recursive: true, force: true });
  }
}

const stopCloud = await cloudSetup();
try {
  if (runs('history')) await viewFigures();
  if (runs('app')) await streamFigures();
  console.log(`load average at end: ${load()}`);
} finally {
  await stopCloud();
}
