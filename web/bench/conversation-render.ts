// The conversation page's figures in Debian's chromium. Prints; asserts nothing.
//   1. On the conversation view's test page (the real view and stores): a history of
//      10, 100 and 1,000 turns with Markdown and code blocks shown at once (time to the
//      first painted frame, heap after), and an answer of 1,000, 10,000 and 100,000
//      characters streamed 25 characters at a time (per token: the update, the drawing
//      and layout; p50 and p95; tasks over 50 ms). Anchor: the same Markdown rendered by
//      the Markdown library alone, into an element, in the same browser.
//   2. In the app page against the stand-in engine: "[long 20000 400]" streamed into
//      a conversation, with the main thread's longest stall, the tasks over 50 ms,
//      and the delay from the last part event to its text on screen.
// Needs the stand-in engine built (scripts/build) and the cloud's port free.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import cloudSetup from '../tests/page/harness/cloudSetup';
import { launchApp, signInOnPage } from '../tests/page/harness';
import { createTestBackend } from '../src/ipc/testBackend';
import { sized, smallest } from '../test-support/benchSize';
import { openTestPage } from '../tests/page/harness/testPages';
import type { ConversationHarness } from '../tests/page/conversation-render';

declare const window: Window & { __conversation: ConversationHarness };

/** A reply of `chars` characters: per 5,000 a heading, paragraphs, a list, two code blocks, three formulas. */
function reply(chars: number, seed: number): string {
  let text = '';
  for (let i = 1; text.length < chars; i++) {
    const n = `${seed}-${i}`;
    let unit =
      `## 第 ${n} 节\n\n这一段说明第 ${n} 步的做法，含 **粗体**、*斜体*、\`代码\` 和 [链接](https://example.com/${n})。\n\n` +
      `- 第一点\n- 第二点，带 \`行内代码\`\n- 第三点\n\n能量 $E_{${i}} = mc^2$，面积 $A = \\pi r_{${i}}^2$。\n\n` +
      `\`\`\`ts\nexport function total${i}(values: number[]): number {\n  let sum = ${seed};\n  for (const v of values) sum += v;\n  return sum;\n}\n\`\`\`\n\n` +
      `$$\n\\int_0^{${i}} x^2 \\, dx\n$$\n\n\`\`\`python\ndef mean_${i}(values):\n    return sum(values) / len(values) + ${seed}\n\`\`\`\n\n`;
    while (unit.length < 5000) unit += '后面的文字让这一段像模型写出的长回答一样继续下去，一句接着一句。';
    text += `${unit.slice(0, 4998)}\n\n`;
  }
  return text.slice(0, chars);
}

const ms = (value: number): string => `${value.toFixed(1)} ms`;
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
const TOKEN_CHARS = 25;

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
    await page.evaluate((a) => window.__conversation.show(a), Array.from({ length: 20 }, (_, i) => reply(1500, 9000 + i)));
    await page.evaluate(() => window.__conversation.clear());
    console.log('History shown at once (time to the first painted frame; target at most 300 ms at 1,000 turns), answers of 1,500 characters:');
    for (const turns of sized([10, 100, 1_000])) {
      const answers = Array.from({ length: turns }, (_, i) => reply(1500, i + 1));
      const before = await heap();
      const shown = await page.evaluate((a) => window.__conversation.show(a), answers);
      const after = await heap();
      const alone = await page.evaluate((a) => window.__conversation.anchorShow(a), answers);
      console.log(
        `  ${String(turns).padStart(5)} turns: ${ms(shown.ms)} (${shown.drawnTurns} turns drawn), heap after ${after.toFixed(1)} MiB (+${(after - before).toFixed(1)} MiB);` +
          ` Markdown library alone ${ms(alone)}; ratio ${(shown.ms / alone).toFixed(2)}`,
      );
      await page.evaluate(() => window.__conversation.clear());
    }
    console.log(`Answer streamed ${TOKEN_CHARS} characters a token (target at 10,000 characters: p95 at most 4 ms per token, no task over 50 ms):`);
    for (const chars of sized([1_000, 10_000, 100_000])) {
      const answer = reply(chars, 77);
      const run = await page.evaluate(([a, t]) => window.__conversation.stream(a, t), [answer, TOKEN_CHARS] as const);
      const alone = await page.evaluate(([a, t]) => window.__conversation.anchorStream(a, t, 200), [answer, TOKEN_CHARS] as const);
      console.log(
        `  ${String(chars).padStart(7)} characters, ${run.tokens} tokens: p50 ${ms(run.p50)}, p95 ${ms(run.p95)}, longest ${ms(run.max)}; tasks over 50 ms: ${run.longTasks.length}` +
          `${run.longTasks.length ? ` (longest ${ms(Math.max(...run.longTasks))})` : ''}` +
          ` (medians: update ${ms(run.split.update)}, frame ${ms(run.split.frame)}, layout ${ms(run.split.layout)}); Markdown library alone re-rendering the whole text p50 ${ms(alone.p50)}, p95 ${ms(alone.p95)};` +
          ` ratio of the p95s ${(run.p95 / alone.p95).toFixed(2)}`,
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
    await app.page.fill('.chat-input-page textarea', smallest ? '[long 2000 20]' : '[long 20000 400]');
    await app.page.press('.chat-input-page textarea', 'Enter');
    await app.page.waitForSelector('.talk-composer .input-area-stop', { timeout: 120_000 });
    await app.page.waitForSelector('.talk-composer .input-area-stop', { state: 'detached', timeout: 120_000 });
    await new Promise((r) => setTimeout(r, 500));
    const marks = await app.page.evaluate(() => {
      const m = (window as unknown as { __bench: { lastPartChunk: number; lastPaint: number; maxGap: number; longTasks: number[] } }).__bench;
      return { ...m, text: document.querySelector('.session-turn .turn-assistant .md-preview')?.textContent?.length ?? 0 };
    });
    console.log('"[long 20000 400]" streamed into the conversation page:');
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
  await viewFigures();
  await streamFigures();
  console.log(`load average at end: ${load()}`);
} finally {
  await stopCloud();
}
