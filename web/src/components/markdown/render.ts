// Markdown to safe HTML for every view that shows outside text: text parts,
// tool outputs, fetched pages, workspace files and skill documents. The text
// comes from the model, web pages and files, while the page that shows it runs
// in the app's own origin, whose window may read and write any file. So every
// render ends in one sanitiser that keeps only inert markup.
import DOMPurify from 'dompurify';
import katex from 'katex';
import MarkdownIt, { type MarkdownIt as Markdown, type Token } from 'markdown-it';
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

// Set up once: a streamed reply sanitises its open block many times a second, and a
// configuration given per call is parsed into fresh sets per call. The URL checks run after
// the sanitiser's own attribute checks rather than as an attribute hook, since such a hook
// makes it copy its attribute allow-list on every call as well. Two of them, alike but for
// their answer: markup, or the sanitised nodes themselves (a view that draws them need not
// parse the markup again).
function makePurifier(nodes: boolean): ReturnType<typeof DOMPurify> {
  const purifier = DOMPurify(window);
  purifier.setConfig({ FORBID_TAGS: FORBIDDEN_TAGS, FORBID_ATTR: FORBIDDEN_ATTRIBUTES, RETURN_DOM_FRAGMENT: nodes });
  purifier.addHook('afterSanitizeAttributes', (node) => {
    for (const name of ['href', 'xlink:href']) {
      const value = node.getAttribute(name);
      if (value !== null && !LINK_TARGET.test(value.trim())) node.removeAttribute(name);
    }
    const source = node.getAttribute('src');
    if (source !== null && (node.nodeName.toLowerCase() !== 'img' || !IMAGE_SOURCE.test(source.trim()))) node.removeAttribute('src');
  });
  return purifier;
}
const purifier = makePurifier(false);
const nodePurifier = makePurifier(true);

/** Markup with only inert elements left: no scripts, styles, frames, forms, handlers or foreign URLs. */
export function sanitizeMarkdownHtml(html: string): string {
  return purifier.sanitize(html);
}

/** As `sanitizeMarkdownHtml`, with the sanitised nodes beside their markup. */
function sanitizedNodes(html: string): { html: string; nodes: Node[] } {
  // The sanitiser's own inert document holds the nodes until a view adopts them.
  const fragment = nodePurifier.sanitize(html) as unknown as DocumentFragment;
  const holder = fragment.ownerDocument.createElement('div');
  holder.append(fragment);
  const markup = holder.innerHTML;
  const nodes = Array.from(holder.childNodes);
  holder.replaceChildren();
  return { html: markup, nodes };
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

// ----- streamed text -------------------------------------------------------------------------
//
// A streamed reply grows at its end many times a second. Each top-level block keeps
// the HTML it was rendered to, keyed by its source: its inline parse, highlighting,
// formulae and sanitising run once, and only a block whose source changed (in a stream,
// the open last one) is rendered and sanitised again. The block structure itself is
// read again only from the first block that the new text may still change: a block is
// settled once a blank line and another block follow it, with the exceptions in
// `reachOf`.
//
// The result is the HTML `renderMarkdown` gives for the same text: blocks render
// independently of each other, and their sanitised pieces join to the sanitised whole
// as long as the text holds no raw HTML that may span blocks; a text that does is
// rendered whole, and so is one with link reference definitions when it is resumed.

/** One top-level block of a rendered text. */
export interface MarkdownBlock {
  /** Its source, with the text's link references when it has any. */
  key: string;
  /** Its sanitised HTML. */
  html: string;
  /** Its sanitised nodes, for the first drawing to take; later drawings parse `html`. */
  fresh?: Node[];
}

export interface StreamRender {
  /** The whole HTML (joined from the blocks on first read). */
  readonly html: string;
  /** The blocks that make up `html`, or null when the text was rendered whole. */
  blocks: MarkdownBlock[] | null;
}

export interface StreamRenderer {
  render(text: string): StreamRender;
  /** Forgets the kept blocks (a highlighter that arrived changes how code blocks look). */
  reset(): void;
}

interface StageRenderers {
  /** Reads the block structure only. */
  blocks: Markdown;
  /** Runs the inline stage over given block tokens, and renders. */
  inline: Markdown;
}

const stages = new Map<PreviewTheme, StageRenderers>();

function stagesOf(theme: PreviewTheme): StageRenderers {
  let known = stages.get(theme);
  if (!known) {
    const blocks = makeRenderer(theme);
    blocks.core.ruler.enableOnly(['normalize', 'block']);
    const inline = makeRenderer(theme);
    inline.core.ruler.disable(['normalize', 'block']);
    stages.set(theme, (known = { blocks, inline }));
  }
  return known;
}

/** Raw HTML that opens nothing a later block could close. */
const SELF_CONTAINED_HTML = /^(?:<(?:br|hr|img|wbr)\b[^>]*>|<\/br\s*>|<!--[\s\S]*-->)$/i;
/** The line ends and NULs the parser normalises first; sources are cut from the normalised text. */
const normalise = (text: string): string => text.replace(/\r\n?/g, '\n').replace(/\0/g, '\uFFFD');

/** The top-level blocks of a token list: each from a level-0 token to its closing token. */
export function topLevelBlocks(tokens: Token[]): Token[][] {
  const blocks: Token[][] = [];
  let start = 0;
  for (let at = 0; at < tokens.length; at++) {
    const token = tokens[at]!;
    if (token.level === 0 && token.nesting !== 1) {
      blocks.push(tokens.slice(start, at + 1));
      start = at + 1;
    }
  }
  if (start < tokens.length) blocks.push(tokens.slice(start));
  return blocks;
}

const hasRawHtml = (tokens: readonly Token[]): boolean =>
  tokens.some(
    (t) =>
      t.type === 'html_block' ||
      (t.children ?? []).some((child) => child.type === 'html_inline' && !SELF_CONTAINED_HTML.test(child.content.trim())),
  );

/** A block of the last render, placed in its text. */
interface PlacedBlock {
  block: MarkdownBlock;
  /** Offsets of its first line's start and of the end of its last line in the normalised text. */
  start: number;
  end: number;
  /** How a later line may still change it: no way, until a line that ends it is whole, or any time. */
  reach: 'none' | 'until-next' | 'always';
}

/**
 * A list or indented code goes on across blank lines until a line that does not
 * continue it has been written whole; a paragraph opening "$$" may be closed into
 * a formula by any later "$$".
 */
function reachOf(tokens: readonly Token[]): PlacedBlock['reach'] {
  const first = tokens[0]!;
  if (first.type === 'bullet_list_open' || first.type === 'ordered_list_open' || first.type === 'code_block') return 'until-next';
  if (first.type === 'paragraph_open' && (tokens[1]?.content ?? '').trimStart().startsWith('$$')) return 'always';
  return 'none';
}

/** The length of the longest common start of `a` and `b`. */
function commonStart(a: string, b: string): number {
  if (a.startsWith(b)) return b.length;
  let low = 0;
  let high = Math.min(a.length, b.length);
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (a.startsWith(b.slice(0, middle))) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** Offsets at which each line of `text` starts, and its length as the end of the last. */
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) starts.push(at + 1);
  starts.push(text.length);
  return starts;
}

/** A renderer for one view of a changing text, keeping the blocks of its last render. */
export function createStreamRenderer(theme: string = 'github'): StreamRenderer {
  const chosen = previewTheme(theme);
  let kept = new Map<string, MarkdownBlock>();
  let placed: PlacedBlock[] = [];
  let lastText = '';
  /** Whether the last text defined link references (its blocks are then never taken over as they are). */
  let hadReferences = false;

  function forget(): void {
    kept = new Map();
    placed = [];
    lastText = '';
    hadReferences = false;
  }

  function whole(text: string): StreamRender {
    forget();
    return { html: renderMarkdown(text, chosen), blocks: null };
  }

  /** How many leading blocks of the last render hold for `text`: settled, and their source unchanged. */
  function settledBlocks(text: string): number {
    if (hadReferences) return 0;
    const unchanged = commonStart(text, lastText);
    let count = 0;
    for (let at = 0; at + 1 < placed.length; at++) {
      const block = placed[at]!;
      const next = placed[at + 1]!;
      // Settled: a blank line and the start of another block follow it, unchanged.
      if (next.start > unchanged || next.start <= block.end || text.slice(block.end, next.start).trim() !== '') break;
      if (block.reach === 'always' || (block.reach === 'until-next' && text.indexOf('\n', next.start) < 0)) break;
      count = at + 1;
    }
    return count;
  }

  return {
    render(raw) {
      const text = normalise(raw);
      const { blocks: structure, inline } = stagesOf(chosen);
      let reuse = settledBlocks(text);
      let from = reuse > 0 ? placed[reuse]!.start : 0;
      let env: Record<string, unknown> = {};
      let tail = text.slice(from);
      let tokens = structure.parse(tail, env);
      if (env.references && reuse > 0) {
        // A reference defined in the new text may change the links of the settled blocks too.
        reuse = 0;
        from = 0;
        env = {};
        tail = text;
        tokens = structure.parse(tail, env);
      }
      const references = env.references ? JSON.stringify(env.references) : '';
      const starts = lineStarts(tail);
      const next = new Map<string, MarkdownBlock>();
      const nextPlaced = placed.slice(0, reuse);
      for (const { block } of nextPlaced) next.set(block.key, block);
      for (const blockTokens of topLevelBlocks(tokens)) {
        if (blockTokens.some((t) => t.type === 'html_block')) return whole(raw);
        const [first, last] = blockTokens[0]!.map ?? [0, 0];
        const start = from + starts[first]!;
        const end = from + starts[Math.min(last, starts.length - 1)]!;
        const key = `${references}\u0000${text.slice(start, end)}`;
        // Before the inline stage, which takes some tokens (reference definitions) out of the list.
        const reach = reachOf(blockTokens);
        let block = kept.get(key) ?? next.get(key);
        if (!block) {
          const state = new inline.core.State('', inline, env);
          state.tokens = blockTokens;
          inline.core.process(state);
          if (hasRawHtml(blockTokens)) return whole(raw);
          const sanitized = sanitizedNodes(inline.renderer.render(blockTokens, inline.options, env));
          block = { key, html: sanitized.html, fresh: sanitized.nodes };
        }
        next.set(key, block);
        nextPlaced.push({ block, start, end, reach });
      }
      kept = next;
      placed = nextPlaced;
      lastText = text;
      hadReferences = references !== '';
      const blocks = placed.map((p) => p.block);
      // Joined only when asked for: a view that draws the blocks never needs the whole text.
      return {
        blocks,
        get html() {
          return blocks.map((block) => block.html).join('');
        },
      };
    },
    reset: forget,
  };
}
