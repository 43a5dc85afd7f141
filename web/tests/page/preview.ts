// Test page: the Markdown view in a real DOM, with the page-wide link routing
// the app installs, exposed to the page tests and the benchmark through `window`.
import { createApp, h, nextTick, reactive } from 'vue';
import Preview from '../../src/components/markdown/Preview.vue';
import MarkdownIt from 'markdown-it';
import { drawBlocks, drawHtml, type DrawnBlocks } from '../../src/components/markdown/drawHtml';
import { createStreamRenderer, renderMarkdown } from '../../src/components/markdown/render';
import { opener } from '../../src/ipc';

const props = reactive({ text: '', theme: 'github' });
createApp({ render: () => h(Preview, props) }).mount('#preview');
opener.installExternalLinkRouting();

const root = (): HTMLElement => document.querySelector('#preview .md-preview') as HTMLElement;
const frame = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

export const preview = {
  /** Shows `text` in the view and resolves with its HTML once it is drawn. */
  async render(text: string, theme = 'github'): Promise<string> {
    props.text = text;
    props.theme = theme;
    await nextTick();
    const before = performance.now();
    // Drawn on the next frame; a theme's highlighter may still be on its way.
    while (performance.now() - before < 5000) {
      await frame();
      if (theme !== 'vuepress' || root().querySelector('.token') || !root().querySelector('.md-code')) break;
    }
    return root().innerHTML;
  },
  /** Milliseconds for one render of `text` as the view draws it: Markdown, highlighting, math, sanitising, DOM update and layout. */
  time(text: string, theme = 'github'): number {
    const target = document.getElementById('timed')!;
    const start = performance.now();
    drawHtml(target, renderMarkdown(text, theme));
    void target.offsetHeight;
    return performance.now() - start;
  },
};

/** Every source the Markdown library's block and inline parsers read while `run` runs. */
function parses(run: () => void): { blocks: string[]; inline: string[] } {
  const library = new MarkdownIt();
  const seen = { blocks: [] as string[], inline: [] as string[] };
  const parsers = [
    [Object.getPrototypeOf(library.block), seen.blocks],
    [Object.getPrototypeOf(library.inline), seen.inline],
  ] as Array<[{ parse: (source: string, ...rest: unknown[]) => void }, string[]]>;
  const originals = parsers.map(([parser, list]) => {
    const parse = parser.parse;
    parser.parse = function (this: unknown, source: string, ...rest: unknown[]) {
      list.push(source);
      return parse.call(this, source, ...rest);
    };
    return parse;
  });
  try {
    run();
  } finally {
    parsers.forEach(([parser], at) => (parser.parse = originals[at]!));
  }
  return seen;
}

Object.assign(preview, {
  /**
   * Streams `text` one character at a time through one stream renderer, drawing each
   * step: the prefixes whose HTML or drawn nodes differ from the whole render.
   */
  streamMismatches(text: string): string[] {
    const renderer = createStreamRenderer();
    const element = document.createElement('div');
    const expected = document.createElement('template');
    let drawn: DrawnBlocks | null = null;
    const wrong: string[] = [];
    for (let end = 1; end <= text.length; end++) {
      const prefix = text.slice(0, end);
      const whole = renderMarkdown(prefix);
      const streamed = renderer.render(prefix);
      if (streamed.blocks) {
        if (!drawn) element.replaceChildren();
        drawn = drawBlocks(element, drawn ?? [], streamed.blocks);
      } else {
        drawHtml(element, streamed.html);
        drawn = null;
      }
      expected.innerHTML = whole;
      if (streamed.html !== whole || element.innerHTML !== expected.innerHTML) wrong.push(prefix);
    }
    return wrong;
  },
  /**
   * Renders and draws `texts` in turn through one stream renderer: per render, the
   * sources whose block structure was read, the inline sources parsed, and how many of
   * the element's leading children stayed the same nodes.
   */
  renderSteps(texts: string[]): Array<{ structure: string[]; parsed: string[]; keptChildren: number }> {
    const renderer = createStreamRenderer();
    const element = document.createElement('div');
    let drawn: DrawnBlocks = [];
    return texts.map((text) => {
      const before = Array.from(element.children);
      const seen = parses(() => {
        drawn = drawBlocks(element, drawn, renderer.render(text).blocks ?? []);
      });
      let keptChildren = 0;
      while (keptChildren < before.length && element.children[keptChildren] === before[keptChildren]) keptChildren++;
      return { structure: seen.blocks, parsed: seen.inline, keptChildren };
    });
  },
  /**
   * Draws `texts` in turn through one stream renderer: per text after the first,
   * whether the last block drawn for the first is still the same node, as is its first
   * text node, and that text node's text.
   */
  patchSteps(texts: string[]): Array<{ sameBlock: boolean; sameText: boolean; text: string }> {
    const renderer = createStreamRenderer();
    const element = document.createElement('div');
    let drawn = drawBlocks(element, [], renderer.render(texts[0] ?? '').blocks ?? []);
    const block = element.lastElementChild;
    const text = block?.firstChild ?? null;
    return texts.slice(1).map((next) => {
      drawn = drawBlocks(element, drawn, renderer.render(next).blocks ?? []);
      return { sameBlock: element.lastElementChild === block, sameText: text !== null && element.contains(text), text: text?.textContent ?? '' };
    });
  },
});

Object.assign(preview, {
  /**
   * Draws `text` in two views side by side: one given it whole, one given it a line at a time
   * with a frame between, as a stream is drawn; with `hiddenWhileStreaming`, that view is
   * hidden until the whole text is in, as in a window not shown. Once the streamed view's
   * settled blocks were measured, answers each view's top-level elements as "tag top height"
   * in pixels.
   */
  async streamedLayout(text: string, hiddenWhileStreaming = false): Promise<{ whole: string[]; streamed: string[] }> {
    const host = document.createElement('div');
    // Below the window's bottom edge, where the browser skips what it may.
    host.style.cssText = 'display: flex; align-items: flex-start; gap: 20px; margin-top: 150vh';
    document.body.append(host);
    const texts = [reactive({ text }), reactive({ text: '' })];
    const apps = texts.map((state) => {
      const holder = host.appendChild(document.createElement('div'));
      holder.style.cssText = 'width: 600px; flex: none';
      const app = createApp({ render: () => h(Preview, state) });
      app.mount(holder);
      return { app, holder };
    });
    const streamedHolder = apps[1]!.holder;
    if (hiddenWhileStreaming) streamedHolder.style.display = 'none';
    const lines = text.split('\n');
    for (let end = 1; end <= lines.length; end++) {
      texts[1]!.text = lines.slice(0, end).join('\n');
      await nextTick();
      await frame();
    }
    streamedHolder.style.display = '';
    const view = streamedHolder.querySelector('.md-preview')!;
    while (view.querySelectorAll(':scope > .md-settled').length < view.children.length - 1) await frame();
    await frame();
    const shape = (holder: HTMLElement): string[] =>
      Array.from(holder.querySelector('.md-preview')!.children, (child) => {
        const element = child as HTMLElement;
        return `${element.tagName.toLowerCase()} ${element.offsetTop} ${element.offsetHeight}`;
      });
    const [whole, streamed] = apps.map(({ holder }) => shape(holder));
    for (const { app } of apps) app.unmount();
    host.remove();
    return { whole: whole!, streamed: streamed! };
  },
});

Object.assign(preview, {
  /**
   * Streams `text` into the view inside a scroller `height` px high, a few blocks a frame, then
   * scrolls from its end to its top `step` px per frame. After each frame is painted, every
   * top-level block that intersects the scroller's view is checked for being drawn: a block
   * whose content the browser skipped shows as its empty box. Answers those seen blank, as
   * "frame: tag", and the number of frames scrolled.
   */
  async fastScroll(text: string, height: number, step: number): Promise<{ blank: string[]; frames: number }> {
    const scroller = document.body.appendChild(document.createElement('div'));
    scroller.style.cssText = `width: 760px; height: ${height}px; overflow-y: auto`;
    const state = reactive({ text: '' });
    const app = createApp({ render: () => h(Preview, state) });
    app.mount(scroller);
    const blocks = text.split('\n\n');
    for (let end = 8; end < blocks.length + 8; end += 8) {
      state.text = blocks.slice(0, end).join('\n\n');
      await nextTick();
      await frame();
      scroller.scrollTop = scroller.scrollHeight;
    }
    const view = scroller.querySelector('.md-preview')!;
    while (view.querySelectorAll(':scope > .md-settled').length < view.children.length - 1) await frame();
    scroller.scrollTop = scroller.scrollHeight;
    // Long enough at the end for the browser to skip what lies far above.
    for (let i = 0; i < 5; i++) await frame();
    const drawnBlock = (block: Element): boolean => {
      if (getComputedStyle(block).contentVisibility === 'hidden') return false;
      const inner = block.querySelector('*');
      return inner === null || inner.checkVisibility({ contentVisibilityAuto: true });
    };
    const blank: string[] = [];
    let frames = 0;
    while (scroller.scrollTop > 0) {
      await new Promise<void>((painted) =>
        requestAnimationFrame(() => {
          scroller.scrollTop = Math.max(0, scroller.scrollTop - step);
          setTimeout(painted, 0);
        }),
      );
      frames++;
      const seen = scroller.getBoundingClientRect();
      for (const block of view.children) {
        const box = block.getBoundingClientRect();
        if (box.bottom > seen.top && box.top < seen.bottom && !drawnBlock(block)) blank.push(`${frames}: ${block.tagName.toLowerCase()}`);
      }
    }
    app.unmount();
    scroller.remove();
    return { blank, frames };
  },
});

export type PreviewHarness = typeof preview & {
  streamMismatches(text: string): string[];
  renderSteps(texts: string[]): Array<{ structure: string[]; parsed: string[]; keptChildren: number }>;
  streamedLayout(text: string, hiddenWhileStreaming?: boolean): Promise<{ whole: string[]; streamed: string[] }>;
  patchSteps(texts: string[]): Array<{ sameBlock: boolean; sameText: boolean; text: string }>;
  fastScroll(text: string, height: number, step: number): Promise<{ blank: string[]; frames: number }>;
};
(window as unknown as { __preview: PreviewHarness }).__preview = preview as PreviewHarness;
