// The conversation page's hot path: Markdown rendered again on every update of a
// streamed text. Prints figures; asserts nothing.
//   1. On the Markdown view's test page: one render (Markdown, highlighting, math,
//      sanitising, DOM and layout) of 1,000, 10,000 and 50,000 characters.
//   2. In the app page against the stand-in engine: "[long 20000 400]" streamed into
//      a conversation, with the main thread's longest stall, the tasks over 50 ms,
//      and the delay from the last part event to its text on screen.
// Needs the stand-in engine built (scripts/build) and the cloud's port free.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import cloudSetup from '../tests/page/harness/cloudSetup';
import { launchApp, signInOnPage } from '../tests/page/harness';
import { launchPreview, type PreviewHarness } from '../tests/page/harness/preview';

declare const window: Window & { __preview: PreviewHarness };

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

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

const ms = (value: number): string => `${value.toFixed(1)} ms`;

async function previewFigures(): Promise<void> {
  const p = await launchPreview();
  try {
    console.log('Markdown view, one render (median / 95th percentile of 40):');
    for (const size of [1_000, 10_000, 50_000]) {
      const fresh: number[] = [];
      const streamed: number[] = [];
      const same = reply(size, 0);
      // Warm-up: the first renders compile the code paths and load the fonts.
      for (let i = 0; i < 5; i++) await p.page.evaluate(([t]) => window.__preview.time(t), [reply(size, 1000 + i)] as const);
      for (let i = 0; i < 40; i++) {
        // New code blocks and formulas every time, as in a reply seen for the first time.
        fresh.push(await p.page.evaluate(([t]) => window.__preview.time(t), [reply(size, i + 1)] as const));
        // The same blocks again with one more sentence, as each update of a streamed reply.
        streamed.push(await p.page.evaluate(([t]) => window.__preview.time(t), [`${same}又一句 ${i}`] as const));
      }
      console.log(
        `  ${String(size).padStart(6)} characters: new text ${ms(quantile(fresh, 0.5))} / ${ms(quantile(fresh, 0.95))};` +
          ` streamed update ${ms(quantile(streamed, 0.5))} / ${ms(quantile(streamed, 0.95))}`,
      );
    }
  } finally {
    await p.close();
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
    await app.page.fill('.chat-input-page textarea', '[long 20000 400]');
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
  await previewFigures();
  await streamFigures();
} finally {
  await stopCloud();
}
