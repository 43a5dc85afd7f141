// Markdown to safe HTML for every view that shows outside text: text parts,
// tool outputs, fetched pages, workspace files and skill documents. The text
// comes from the model, web pages and files, while the page that shows it runs
// in the app's own origin, whose window may read and write any file. So every
// render ends in one sanitiser that keeps only inert markup.
import DOMPurify from 'dompurify';
import katex from 'katex';
import MarkdownIt, { type MarkdownIt as Markdown } from 'markdown-it';
import texmath from 'markdown-it-texmath';
import { escapeHtml, highlightCode, highlighterReady, previewTheme, type PreviewTheme } from './codeHighlight';

export { loadHighlighter, highlighterReady, previewTheme, type PreviewTheme } from './codeHighlight';

/** Class of the element a click on which copies its code block. */
export const COPY_CLASS = 'md-code-copy';
/** Class of a code block's wrapper. */
export const CODE_BLOCK_CLASS = 'md-code';

// ----- sanitiser ---------------------------------------------------------------------------

const FORBIDDEN_TAGS = [
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal',
  'form', 'input', 'button', 'select', 'option', 'optgroup', 'textarea', 'fieldset', 'datalist', 'output', 'keygen',
  'base', 'meta', 'link', 'noscript', 'template',
];
const FORBIDDEN_ATTRIBUTES = ['srcset', 'action', 'formaction', 'ping', 'poster', 'background', 'target'];

const LINK_TARGET = /^(?:https?:|mailto:|tel:|#)/i;
const IMAGE_SOURCE = /^(?:https?:|blob:|data:image\/(?:png|jpe?g|gif|webp|bmp|avif|x-icon|vnd\.microsoft\.icon);base64,)/i;

const purifier = DOMPurify(window);
purifier.addHook('uponSanitizeAttribute', (node, event) => {
  const name = event.attrName;
  const value = event.attrValue.trim();
  if (name === 'href' || name === 'xlink:href') {
    if (!LINK_TARGET.test(value)) event.keepAttr = false;
  } else if (name === 'src') {
    if (node.nodeName.toLowerCase() !== 'img' || !IMAGE_SOURCE.test(value)) event.keepAttr = false;
  }
});

/** Markup with only inert elements left: no scripts, styles, frames, forms, handlers or foreign URLs. */
export function sanitizeMarkdownHtml(html: string): string {
  return purifier.sanitize(html, { FORBID_TAGS: FORBIDDEN_TAGS, FORBID_ATTR: FORBIDDEN_ATTRIBUTES });
}

// ----- math ----------------------------------------------------------------------------------

/** Bounded memo: a streamed reply re-renders the same formulas and code blocks on every update. */
function memo(limit: number): { get(key: string, make: () => string): string } {
  const entries = new Map<string, string>();
  return {
    get(key, make) {
      const known = entries.get(key);
      if (known !== undefined) return known;
      const made = make();
      if (entries.size >= limit) entries.delete(entries.keys().next().value!);
      entries.set(key, made);
      return made;
    },
  };
}

const formulas = memo(500);

function renderMath(tex: string, displayMode: boolean): string {
  return formulas.get(`${displayMode ? 'D' : 'I'}${tex}`, () => {
    try {
      // Untrusting: \href, \url, \includegraphics and the like draw as plain text.
      return katex.renderToString(tex, { displayMode, throwOnError: false, trust: false, strict: 'ignore' });
    } catch {
      return `<code>${escapeHtml(tex)}</code>`;
    }
  });
}

// ----- code blocks ------------------------------------------------------------------------

const codeBlocks = memo(200);

function renderCodeBlock(code: string, info: string, theme: PreviewTheme): string {
  const language = info.trim().split(/\s+/)[0] ?? '';
  // A block drawn before the theme's highlighter arrived is drawn again once it is there.
  const key = `${theme}${highlighterReady(theme) ? '+' : '-'}\u0000${language}\u0000${code}`;
  return codeBlocks.get(key, () => {
    const lines = code.endsWith('\n') ? code.slice(0, -1).split('\n').length : code.split('\n').length;
    const codeClass = theme === 'vuepress' ? `language-${escapeHtml(language || 'text')}` : 'hljs';
    return (
      `<div class="${CODE_BLOCK_CLASS}">` +
      `<div class="md-code-bar"><span class="md-code-lang">${escapeHtml(language)}</span>` +
      `<span class="${COPY_CLASS}" role="button" title="复制代码">复制</span></div>` +
      `<pre class="md-code-pre"><span class="md-code-lines" aria-hidden="true">${'<span></span>'.repeat(lines)}</span>` +
      `<code class="${codeClass}">${highlightCode(code, language, theme)}</code></pre></div>`
    );
  });
}

// ----- Markdown ----------------------------------------------------------------------------

const MATH_RULES: Array<[string, boolean]> = [
  ['math_inline', false],
  ['math_inline_double', true],
  ['math_block', true],
  ['math_block_eqno', true],
];

function makeRenderer(theme: PreviewTheme): Markdown {
  // HTML in the text is allowed here: the sanitiser below decides what of it stays.
  const md = new MarkdownIt({ html: true, linkify: true, breaks: true });
  md.use(texmath, { engine: katex, delimiters: 'dollars' });
  // Our own output around KaTeX's: the plugin's templates put the rendered
  // formula through a replacement pattern, which mangles any "$" in it.
  for (const [name, display] of MATH_RULES) {
    md.renderer.rules[name] = (tokens, idx) => {
      const html = renderMath(tokens[idx]!.content, display);
      return display ? `<div class="md-math">${html}</div>` : html;
    };
  }
  md.renderer.rules.fence = (tokens, idx) => renderCodeBlock(tokens[idx]!.content, tokens[idx]!.info, theme);
  md.renderer.rules.code_block = (tokens, idx) => renderCodeBlock(tokens[idx]!.content, '', theme);
  return md;
}

const renderers = new Map<PreviewTheme, Markdown>();

/** The text as sanitised HTML: Markdown with highlighted, numbered code blocks and typeset math. */
export function renderMarkdown(text: string, theme: string = 'github'): string {
  const chosen = previewTheme(theme);
  let md = renderers.get(chosen);
  if (!md) renderers.set(chosen, (md = makeRenderer(chosen)));
  return sanitizeMarkdownHtml(md.render(text));
}
