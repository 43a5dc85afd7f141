// Test page: the Markdown view in a real DOM, with the page-wide link routing
// the app installs, exposed to the page tests and the benchmark through `window`.
import { createApp, h, nextTick, reactive } from 'vue';
import Preview from '../../src/components/markdown/Preview.vue';
import { drawHtml } from '../../src/components/markdown/drawHtml';
import { renderMarkdown } from '../../src/components/markdown/render';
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

export type PreviewHarness = typeof preview;
(window as unknown as { __preview: PreviewHarness }).__preview = preview;
