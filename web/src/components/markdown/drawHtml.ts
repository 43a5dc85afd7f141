// Puts rendered HTML into the Markdown view. A streamed reply changes only at
// its end, so the leading blocks that did not change stay as they are: the
// browser keeps their layout and only the changed tail is laid out again.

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
