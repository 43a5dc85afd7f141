// Puts rendered HTML into the Markdown view. A streamed reply changes only at
// its end, so the leading blocks that did not change stay as they are: the
// browser keeps their layout and only the changed tail is laid out again.
import type { MarkdownBlock } from './render';

/** Replaces `element`'s content with `html`, keeping the unchanged leading top-level nodes. */
export function drawHtml(element: HTMLElement, html: string): void {
  const template = document.createElement('template');
  template.innerHTML = html;
  const next = Array.from(template.content.childNodes);
  const current = Array.from(element.childNodes);
  let kept = 0;
  while (kept < next.length && kept < current.length && current[kept]!.isEqualNode(next[kept]!)) kept++;
  for (const node of current.slice(kept)) node.remove();
  element.append(...next.slice(kept));
}

/** The blocks on screen and the nodes each was drawn as. */
export type DrawnBlocks = Array<{ html: string; nodes: Node[] }>;

/**
 * Draws `blocks` into `element`, which holds `drawn`: the leading blocks whose HTML
 * did not change keep their nodes, and only the blocks from the first change on are
 * drawn, from the nodes the sanitiser made for them when not drawn before, else parsed
 * from their HTML. Answers what is drawn now.
 */
export function drawBlocks(element: HTMLElement, drawn: DrawnBlocks, blocks: readonly MarkdownBlock[]): DrawnBlocks {
  let same = 0;
  while (same < drawn.length && same < blocks.length && drawn[same]!.html === blocks[same]!.html) same++;
  for (const old of drawn.slice(same)) for (const node of old.nodes) node.parentNode?.removeChild(node);
  const result = drawn.slice(0, same);
  const template = document.createElement('template');
  for (const block of blocks.slice(same)) {
    let nodes = block.fresh;
    block.fresh = undefined;
    if (!nodes) {
      template.innerHTML = block.html;
      nodes = Array.from(template.content.childNodes);
    }
    element.append(...nodes);
    result.push({ html: block.html, nodes });
  }
  return result;
}
