// The description a share-code preview shows, read from the SKILL.md front matter without
// parsing it as YAML: the first "description:" between the opening "---" and the next one.

const FENCE = '---';
const KEY = 'description:';
const QUOTES = new Set(['"', "'"]);

/** The front matter's description, or "" when the text has no front matter or no description. */
export function previewDescription(content: string): string {
  if (!content.startsWith(FENCE)) return '';
  const end = content.indexOf(FENCE, FENCE.length);
  if (end < 0) return '';
  const frontMatter = content.slice(FENCE.length, end);
  const at = frontMatter.indexOf(KEY);
  if (at < 0) return '';
  const rest = frontMatter.slice(at + KEY.length).replace(/^[ \t\r\n]+/, '');
  const lineEnd = rest.search(/\r?\n/);
  let value = lineEnd < 0 ? rest : rest.slice(0, lineEnd);
  if (value.length > 0 && QUOTES.has(value[0]!)) value = value.slice(1);
  value = value.replace(/[ \t]+$/, '');
  if (value.length > 0 && QUOTES.has(value[value.length - 1]!)) value = value.slice(0, -1);
  return value.replace(/[ \t]+$/, '');
}
