// Test page: the conversation view over the real stores, for the conversation
// benchmark: a long history shown at once, an answer streamed token by token, and
// the same Markdown rendered by the Markdown library alone as the anchor.
import MarkdownIt from 'markdown-it';
import { createPinia } from 'pinia';
import { createApp, h, nextTick, reactive } from 'vue';
import kit from '../../src/kit';
import { useMessageStore } from '../../src/stores/message';
import modelTalk from '../../src/views/talk/chat/modelTalk.vue';

// The main thread's time in the view's frame callbacks and size observers (with the
// updates they start), summed per token: the cost of drawing without the waits between frames.
let busy = 0;
const frame = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) =>
  frame((time) => {
    const start = performance.now();
    callback(time);
    busy += performance.now() - start;
  });
const NativeObserver = window.ResizeObserver;
window.ResizeObserver = class extends NativeObserver {
  constructor(callback: ResizeObserverCallback) {
    super((entries, observer) => {
      const start = performance.now();
      callback(entries, observer);
      queueMicrotask(() => (busy += performance.now() - start));
    });
  }
};

const pinia = createPinia();
const props = reactive({ sessionID: '', siteType: 'local', workDirectory: '/tmp/bench' });
createApp({ render: () => h(modelTalk, props) })
  .use(pinia)
  .use(kit)
  .mount('#talk');
const messages = useMessageStore(pinia);
const library = new MarkdownIt({ html: true, linkify: true, breaks: true });
const anchor = document.getElementById('anchor')!;

const painted = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const text = (id: string, messageID: string, sessionID: string, body: string) => ({ id, messageID, sessionID, type: 'text', text: body });

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

let conversations = 0;
let longTasks: number[] = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) longTasks.push(entry.duration);
}).observe({ type: 'longtask', buffered: false });

export const conversation = {
  /** Opens a conversation whose history holds a user question and the answer `answers[i]` per turn: milliseconds to the first painted frame. */
  async show(answers: string[]): Promise<{ ms: number; drawnTurns: number }> {
    const id = `ses_show_${++conversations}`;
    const history = answers.flatMap((answer, i) => [
      { info: { id: `${id}_u${i}`, sessionID: id, role: 'user' }, parts: [text(`${id}_u${i}_t`, `${id}_u${i}`, id, `第 ${i} 个问题：请说明这一步怎么做`)] },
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
  /** The same answers rendered by the Markdown library alone into one element: milliseconds including layout. */
  anchorShow(answers: string[]): number {
    const start = performance.now();
    anchor.innerHTML = answers.map((answer) => library.render(answer)).join('');
    void anchor.offsetHeight;
    const ms = performance.now() - start;
    anchor.replaceChildren();
    return ms;
  },
  /**
   * Streams `answer` into a live conversation `tokenChars` characters at a time, each
   * update drawn before the next: per token, the main thread's time for the update,
   * the view's drawing and layout; and the tasks over 50 ms meanwhile.
   */
  async stream(answer: string, tokenChars: number): Promise<{ p50: number; p95: number; max: number; tokens: number; longTasks: number[]; split: { update: number; frame: number; layout: number } }> {
    const id = `ses_stream_${++conversations}`;
    messages.handleMessageUpdated({ id: `${id}_u`, sessionID: id, role: 'user' });
    messages.handlePartUpdated(text(`${id}_u_t`, `${id}_u`, id, '写一个长回答'));
    messages.handleMessageUpdated({ id: `${id}_a`, sessionID: id, role: 'assistant' });
    props.sessionID = id;
    await nextTick();
    await painted();
    const costs: number[] = [];
    const parts = { update: [] as number[], frame: [] as number[], layout: [] as number[] };
    longTasks = [];
    for (let end = tokenChars; end < answer.length + tokenChars; end += tokenChars) {
      const t0 = performance.now();
      messages.handlePartUpdated(text(`${id}_a_t`, `${id}_a`, id, answer.slice(0, end)));
      await nextTick();
      const updated = performance.now() - t0;
      busy = 0;
      // The view draws in an animation frame, and its observers follow the new size.
      await new Promise<void>((resolve) => frame(() => setTimeout(resolve, 0)));
      const t1 = performance.now();
      void document.body.offsetHeight;
      const layout = performance.now() - t1;
      costs.push(updated + busy + layout);
      parts.update.push(updated);
      parts.frame.push(busy);
      parts.layout.push(layout);
    }
    await painted();
    const shown = document.querySelector('#talk .turn-assistant .md-preview')?.textContent?.length ?? 0;
    if (shown === 0) throw new Error('the streamed answer is not on screen');
    messages.clearSession(id);
    return {
      p50: quantile(costs, 0.5),
      p95: quantile(costs, 0.95),
      max: Math.max(...costs),
      tokens: costs.length,
      longTasks: [...longTasks],
      /** Medians of the store update with the view's update, the frame's drawing and observers, and the layout after. */
      split: { update: quantile(parts.update, 0.5), frame: quantile(parts.frame, 0.5), layout: quantile(parts.layout, 0.5) },
    };
  },
  /** The anchor of a stream: the Markdown library alone renders the whole text again per token (sampled), into an element, with layout. */
  anchorStream(answer: string, tokenChars: number, samples: number): { p50: number; p95: number } {
    const tokens = Math.ceil(answer.length / tokenChars);
    const step = Math.max(1, Math.floor(tokens / samples));
    const costs: number[] = [];
    for (let token = 1; token <= tokens; token += step) {
      const start = performance.now();
      anchor.innerHTML = library.render(answer.slice(0, token * tokenChars));
      void anchor.offsetHeight;
      costs.push(performance.now() - start);
    }
    anchor.replaceChildren();
    return { p50: quantile(costs, 0.5), p95: quantile(costs, 0.95) };
  },
};

export type ConversationHarness = typeof conversation;
(window as unknown as { __conversation: ConversationHarness }).__conversation = conversation;
