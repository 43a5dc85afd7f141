// Test page: the conversation view over the real stores, for the conversation
// benchmark: a long history shown at once, an answer streamed token by token, and
// the same Markdown drawn by the libraries alone as the anchor.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
import katex from 'katex';
import MarkdownIt from 'markdown-it';
import texmath from 'markdown-it-texmath';
import { createPinia } from 'pinia';
import { createApp, h, nextTick, reactive } from 'vue';
import { topLevelBlocks } from '../../src/components/markdown/render';
import kit from '../../src/kit';
import { useMessageStore } from '../../src/stores/message';
import modelTalk from '../../src/views/talk/chat/modelTalk.vue';
import { question } from '../../test-support/benchReplies';

const pinia = createPinia();
const props = reactive({ sessionID: '', siteType: 'local', workDirectory: '/tmp/bench' });
createApp({ render: () => h(modelTalk, props) })
  .use(pinia)
  .use(kit)
  .mount('#talk');
const messages = useMessageStore(pinia);

// The anchor: the libraries the view uses, set up as a plain page would use them: the same
// Markdown options, formulas typeset by KaTeX, code highlighted by highlight.js, the output
// sanitised whole, and drawn with the view's Markdown styles. None of the view's own work
// (blocks kept between renders, memos, components, stores) is in it.
const library = new MarkdownIt({
  html: true,
  linkify: true,
  breaks: true,
  highlight: (code, language) => (language && hljs.getLanguage(language) ? hljs.highlight(code, { language, ignoreIllegals: true }).value : ''),
});
library.use(texmath, { engine: katex, delimiters: 'dollars', katexOptions: { throwOnError: false, trust: false, strict: 'ignore' } });
const purifier = DOMPurify(window);
const libraryHtml = (markdown: string): string => purifier.sanitize(library.render(markdown));
/** Offset of line `line` (from 0) in `text`. */
function lineOffset(text: string, line: number): number {
  let at = 0;
  for (let n = 0; n < line; n++) at = text.indexOf('\n', at) + 1;
  return at;
}
const anchorScroll = document.getElementById('anchor-scroll')!;
const anchor = document.getElementById('anchor')!;

function showAnchor(html: string): void {
  anchorScroll.style.display = 'block';
  anchor.innerHTML = html;
  // Scrolled to its end, as the view follows the last answer.
  anchorScroll.scrollTop = anchorScroll.scrollHeight;
}

function hideAnchor(): void {
  anchor.replaceChildren();
  anchorScroll.style.display = 'none';
}

declare global {
  interface Window {
    /**
     * Set by a benchmark that reads the main thread's processor time from outside the page (a
     * browser whose clock counts whole milliseconds, or paints after the frame's tasks): called
     * before each token and after the last, each time once the frame that showed the token
     * before has been painted.
     */
    __tokenMark?: () => Promise<void>;
  }
}

/** Resolves once the frame that follows has been painted. */
const painted = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const text = (id: string, messageID: string, sessionID: string, body: string) => ({ id, messageID, sessionID, type: 'text', text: body });

/**
 * The main thread's time for the next frame, in parts: its animation frame callbacks (the
 * view draws in one), the style and layout after them (forced at the end of the callbacks),
 * and the rest up to a task that runs after the frame (resize observers, a second layout,
 * paint). `change` runs first and makes what the frame draws; the wait for the frame between
 * it and the frame is not counted.
 */
async function timedFrame(change: () => Promise<void> | void): Promise<{ change: number; callbacks: number; layout: number; paint: number }> {
  // Callbacks run in the order they were asked for: this one before any the change asks for.
  let frameStart = 0;
  requestAnimationFrame(() => (frameStart = performance.now()));
  const t0 = performance.now();
  await change();
  const changed = performance.now() - t0;
  return new Promise((resolve) => {
    requestAnimationFrame(() => {
      const callbacksEnd = performance.now();
      void document.body.offsetHeight;
      const laidOut = performance.now();
      setTimeout(() => {
        const end = performance.now();
        resolve({ change: changed, callbacks: callbacksEnd - frameStart, layout: laidOut - callbacksEnd, paint: end - laidOut });
      }, 0);
    });
  });
}

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

let conversations = 0;
let longTasks: number[] = [];
/** Whether the browser reports long tasks itself. */
const reportsLongTasks = PerformanceObserver.supportedEntryTypes.includes('longtask');
if (reportsLongTasks) {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
}

export interface StreamFigures {
  p50: number;
  p95: number;
  max: number;
  tokens: number;
  /** Durations of the tasks over 50 ms meanwhile. */
  longTasks: number[];
  /**
   * Where `longTasks` come from: the browser's own long-task reports, or, in a browser without
   * them, the stretches over 50 ms by which a 10 ms timer of the page was held up.
   */
  taskSource: 'browser' | 'timer';
  /** Medians of the parts of a token's cost: the change, the frame's callbacks, its layout, and its paint with what follows layout. */
  split: { change: number; callbacks: number; layout: number; paint: number };
}

function streamFigures(frames: Array<Awaited<ReturnType<typeof timedFrame>>>, tasks: number[]): StreamFigures {
  const costs = frames.map((f) => f.change + f.callbacks + f.layout + f.paint);
  const median = (pick: (f: (typeof frames)[number]) => number): number => quantile(frames.map(pick), 0.5);
  return {
    p50: quantile(costs, 0.5),
    p95: quantile(costs, 0.95),
    max: Math.max(...costs),
    tokens: costs.length,
    longTasks: tasks,
    taskSource: reportsLongTasks ? 'browser' : 'timer',
    split: { change: median((f) => f.change), callbacks: median((f) => f.callbacks), layout: median((f) => f.layout), paint: median((f) => f.paint) },
  };
}

/** Interval of the timer that notes how long the main thread was held where the browser reports no long tasks. */
const HELD_TICK = 10;

/**
 * Where the browser reports no long tasks: a timer every `HELD_TICK` ms that notes each time
 * it came more than 50 ms late, the main thread held by one task or by several back to back.
 * Answers the stop, which gives the stretches noted.
 */
function watchHeldThread(): () => number[] {
  const held: number[] = [];
  let last = performance.now();
  let timer = setTimeout(function tick() {
    const now = performance.now();
    if (now - last - HELD_TICK > 50) held.push(now - last - HELD_TICK);
    last = now;
    timer = setTimeout(tick, HELD_TICK);
  }, HELD_TICK);
  return () => {
    clearTimeout(timer);
    return held;
  };
}

/** Characters a step before the measured tokens of a long answer. */
const LEAD_STEP = 1000;

/**
 * Streams an answer through `update` (which shows its first `end` characters), each update
 * drawn before the next: its first `measuredFrom` characters in steps of `LEAD_STEP`, unmeasured,
 * then `tokenChars` at a time, each such token timed with its frame and marked for a benchmark
 * that reads the main thread from outside.
 */
async function streamed(
  answer: string,
  tokenChars: number,
  measuredFrom: number,
  update: (end: number) => Promise<void> | void,
): Promise<{ frames: Array<Awaited<ReturnType<typeof timedFrame>>>; tasks: number[] }> {
  for (let end = LEAD_STEP; end <= measuredFrom; end += LEAD_STEP) {
    await update(end);
    await painted();
  }
  const frames: Array<Awaited<ReturnType<typeof timedFrame>>> = [];
  longTasks = [];
  const stopWatch = reportsLongTasks ? null : watchHeldThread();
  for (let end = measuredFrom + tokenChars; end < answer.length + tokenChars; end += tokenChars) {
    await window.__tokenMark?.();
    frames.push(await timedFrame(() => update(end)));
    if (window.__tokenMark) await painted();
  }
  await window.__tokenMark?.();
  return { frames, tasks: stopWatch ? stopWatch() : [...longTasks] };
}

export const conversation = {
  /** Opens a conversation whose history holds a user question and the answer `answers[i]` per turn: milliseconds to the first painted frame. */
  async show(answers: string[]): Promise<{ ms: number; drawnTurns: number }> {
    const id = `ses_show_${++conversations}`;
    const history = answers.flatMap((answer, i) => [
      { info: { id: `${id}_u${i}`, sessionID: id, role: 'user' }, parts: [text(`${id}_u${i}_t`, `${id}_u${i}`, id, question(i))] },
      { info: { id: `${id}_a${i}`, sessionID: id, role: 'assistant' }, parts: [text(`${id}_a${i}_t`, `${id}_a${i}`, id, answer)] },
    ]);
    messages.setSessionCache(id, history);
    const start = performance.now();
    props.sessionID = id;
    await nextTick();
    await painted();
    return { ms: performance.now() - start, drawnTurns: document.querySelectorAll('#talk .session-turn').length };
  },
  /** Leaves the conversation on screen and forgets the histories shown. */
  async clear(): Promise<void> {
    props.sessionID = '';
    for (let i = 1; i <= conversations; i++) messages.clearSessionCache(`ses_show_${i}`);
    await nextTick();
    await painted();
  },
  /**
   * The anchor of a history: the last `drawn` answers (the turns the view draws), each with
   * its question, drawn by the libraries alone where the view draws: milliseconds to the first
   * painted frame.
   */
  async anchorShow(answers: string[], drawn: number): Promise<number> {
    const from = answers.length - drawn;
    const start = performance.now();
    showAnchor(
      answers
        .slice(from)
        .map((answer, i) => `<div class="anchor-turn"><div class="anchor-question">${question(from + i)}</div><div class="md-preview md-theme-github">${libraryHtml(answer)}</div></div>`)
        .join(''),
    );
    await painted();
    const ms = performance.now() - start;
    hideAnchor();
    await painted();
    return ms;
  },
  /**
   * Streams `answer` into a live conversation (see `streamed`): per token, the main thread's
   * time for the update and for the frame that shows it (its callbacks, style, layout and
   * paint); and the tasks over 50 ms meanwhile.
   */
  async stream(answer: string, tokenChars: number, measuredFrom = 0): Promise<StreamFigures> {
    const id = `ses_stream_${++conversations}`;
    messages.handleMessageUpdated({ id: `${id}_u`, sessionID: id, role: 'user' });
    messages.handlePartUpdated(text(`${id}_u_t`, `${id}_u`, id, '写一个长回答'));
    messages.handleMessageUpdated({ id: `${id}_a`, sessionID: id, role: 'assistant' });
    props.sessionID = id;
    await nextTick();
    await painted();
    const { frames, tasks } = await streamed(answer, tokenChars, measuredFrom, async (end) => {
      messages.handlePartUpdated(text(`${id}_a_t`, `${id}_a`, id, answer.slice(0, end)));
      await nextTick();
    });
    await painted();
    const shown = document.querySelector('#talk .turn-assistant .md-preview')?.textContent?.length ?? 0;
    if (shown === 0) throw new Error('the streamed answer is not on screen');
    messages.clearSession(id);
    await nextTick();
    await painted();
    return streamFigures(frames, tasks);
  },
  /**
   * The floor of a stream: a bare page, the libraries alone with the view's Markdown settings,
   * drawing where the view draws. Per token it parses only the text from the start of the block
   * still growing; the blocks that token finished are rendered, sanitised and appended once, and
   * the growing block alone is rendered and drawn again. Per token, the work and the frame that
   * shows it, as for the view. Fails when the text drawn in the end is not the whole text's.
   */
  async floorStream(answer: string, tokenChars: number, measuredFrom = 0): Promise<StreamFigures> {
    anchorScroll.style.display = 'block';
    const preview = document.createElement('div');
    preview.className = 'md-preview md-theme-github';
    anchor.append(preview);
    await painted();
    /** Offset of the growing block's first line in the text, and the nodes drawn before it. */
    let from = 0;
    let settledNodes = 0;
    const { frames, tasks } = await streamed(answer, tokenChars, measuredFrom, (end) => {
      const tail = answer.slice(from, end);
      const env = {};
      const blocks = topLevelBlocks(library.parse(tail, env));
      while (preview.childNodes.length > settledNodes) preview.lastChild!.remove();
      if (blocks.length > 1) {
        for (const block of blocks.slice(0, -1)) preview.insertAdjacentHTML('beforeend', purifier.sanitize(library.renderer.render(block, library.options, env)));
        settledNodes = preview.childNodes.length;
        from += lineOffset(tail, blocks.at(-1)![0]!.map![0]);
      }
      const growing = blocks.at(-1);
      if (growing) preview.insertAdjacentHTML('beforeend', purifier.sanitize(library.renderer.render(growing, library.options, env)));
      anchorScroll.scrollTop = anchorScroll.scrollHeight;
    });
    await painted();
    const whole = document.createElement('div');
    whole.innerHTML = libraryHtml(answer);
    const drawn = preview.textContent ?? '';
    hideAnchor();
    await painted();
    if (drawn !== whole.textContent) throw new Error(`the floor drew ${drawn.length} characters of text, the whole text renders to ${whole.textContent?.length}`);
    return streamFigures(frames, tasks);
  },
};

export type ConversationHarness = typeof conversation;
(window as unknown as { __conversation: ConversationHarness }).__conversation = conversation;
