// Source code highlighted for the file preview. The highlighter is the one the
// Markdown view uses, with the grammars only files need added on first use.
import hljs from 'highlight.js/lib/common';
import clojure from 'highlight.js/lib/languages/clojure';
import cmake from 'highlight.js/lib/languages/cmake';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import dos from 'highlight.js/lib/languages/dos';
import elixir from 'highlight.js/lib/languages/elixir';
import erlang from 'highlight.js/lib/languages/erlang';
import gradle from 'highlight.js/lib/languages/gradle';
import haskell from 'highlight.js/lib/languages/haskell';
import nginx from 'highlight.js/lib/languages/nginx';
import powershell from 'highlight.js/lib/languages/powershell';
import scala from 'highlight.js/lib/languages/scala';
import vim from 'highlight.js/lib/languages/vim';
import { highlightCode } from '../../markdown/codeHighlight';

const EXTRA_GRAMMARS = { clojure, cmake, dockerfile, dos, elixir, erlang, gradle, haskell, nginx, powershell, scala, vim };
for (const [name, grammar] of Object.entries(EXTRA_GRAMMARS)) {
  if (!hljs.getLanguage(name)) hljs.registerLanguage(name, grammar);
}

// The highlighter has no grammar of these names; these come closest.
const GRAMMAR_OF: Readonly<Record<string, string>> = { vue: 'xml', sass: 'scss' };

/** The highlighter's escaped HTML for `code`; plain escaped text when the language is unknown. */
export function highlightFile(code: string, language: string): string {
  return highlightCode(code, GRAMMAR_OF[language] ?? language, 'github');
}
