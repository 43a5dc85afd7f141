// What the detail dialogs show of a SKILL.md text: the body after its front matter.

const FENCE = '---';

/**
 * The text after the front matter, trimmed, when the text opens with "---" and a second "---"
 * follows from the fourth character on; otherwise the whole text.
 */
export function contentAfterFrontMatter(content: string): string {
  if (!content.startsWith(FENCE)) return content;
  const end = content.indexOf(FENCE, FENCE.length);
  if (end < 0) return content;
  return content.slice(end + FENCE.length).trim();
}
