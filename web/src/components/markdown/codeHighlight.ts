// Code highlighting for the Markdown view. "github" uses highlight.js (always
// loaded with the view); "vuepress" uses Prism, fetched the first time a page
// asks for that theme.
import hljs from 'highlight.js/lib/common';

export type PreviewTheme = 'github' | 'vuepress';

/** The theme a prop value selects: anything but "vuepress" is "github". */
export function previewTheme(value: unknown): PreviewTheme {
  return value === 'vuepress' ? 'vuepress' : 'github';
}

interface PrismLike {
  languages: Record<string, unknown>;
  highlight(code: string, grammar: unknown, language: string): string;
}

let prism: PrismLike | null = null;
let prismLoading: Promise<void> | null = null;

// Languages Prism does not bundle in its core, loaded with it.
const prismLanguages = () =>
  Promise.all([
    import('prismjs/components/prism-typescript'),
    import('prismjs/components/prism-python'),
    import('prismjs/components/prism-bash'),
    import('prismjs/components/prism-json'),
    import('prismjs/components/prism-yaml'),
  ]);

/** Whether the highlighter of `theme` can be used now. */
export function highlighterReady(theme: PreviewTheme): boolean {
  return theme === 'github' || prism !== null;
}

/** Loads the highlighter of `theme`; resolves at once for "github". */
export function loadHighlighter(theme: PreviewTheme): Promise<void> {
  if (highlighterReady(theme)) return Promise.resolve();
  prismLoading ??= (async () => {
    const module = await import('prismjs');
    await import('prismjs/themes/prism.css');
    const loaded = ((module as { default?: PrismLike }).default ?? module) as PrismLike;
    // The language files register themselves on the global Prism.
    (globalThis as { Prism?: PrismLike }).Prism = loaded;
    await prismLanguages();
    prism = loaded;
  })().catch((error: unknown) => {
    prismLoading = null;
    console.error('加载代码高亮失败:', error);
  });
  return prismLoading;
}

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]!);
}

const aliases: Record<string, string> = { sh: 'bash', shell: 'bash', zsh: 'bash', py: 'python', ts: 'typescript', js: 'javascript', yml: 'yaml' };

/**
 * The code as HTML, highlighted when its language is known to the theme's
 * highlighter and escaped otherwise. Guessing a language is left out: trying
 * every grammar on a block costs far more than a streamed render can afford.
 */
export function highlightCode(code: string, language: string, theme: PreviewTheme): string {
  const lang = language.toLowerCase();
  if (lang !== '') {
    if (theme === 'vuepress' && prism) {
      const name = aliases[lang] ?? lang;
      const grammar = prism.languages[name];
      if (grammar) return prism.highlight(code, grammar, name);
    } else if (theme === 'github' && hljs.getLanguage(lang)) {
      return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
    }
  }
  return escapeHtml(code);
}
