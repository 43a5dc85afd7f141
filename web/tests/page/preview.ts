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
});

export type PreviewHarness = typeof preview & {
  streamMismatches(text: string): string[];
  renderSteps(texts: string[]): Array<{ structure: string[]; parsed: string[]; keptChildren: number }>;
};
(window as unknown as { __preview: PreviewHarness }).__preview = preview as PreviewHarness;
