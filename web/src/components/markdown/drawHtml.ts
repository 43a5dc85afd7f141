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

/** Whether `a` and `b` are elements of one name with the same attributes, in the same order. */
function sameElement(a: Element, b: Element): boolean {
  if (a.namespaceURI !== b.namespaceURI || a.localName !== b.localName || a.attributes.length !== b.attributes.length) return false;
  for (let at = 0; at < a.attributes.length; at++) {
    const x = a.attributes[at]!;
    const y = b.attributes[at]!;
    if (x.name !== y.name || x.value !== y.value || x.namespaceURI !== y.namespaceURI) return false;
  }
  return true;
}

/**
 * Makes `old` read as `next` and answers it, or answers false when `old` is of another
 * kind: text keeps its node (grown at its end when the new text extends it), and an
 * element of the same name and attributes keeps its node and has its children made alike.
 */
function patchNode(old: Node, next: Node): boolean {
  if (old.nodeType !== next.nodeType) return false;
  if (old instanceof CharacterData) {
    const data = (next as CharacterData).data;
    if (old.data === data) return true;
    // Appended, the browser shapes and lays out only what was added to the line.
    if (data.startsWith(old.data)) old.appendData(data.slice(old.data.length));
    else old.data = data;
    return true;
  }
  if (!(old instanceof Element) || !(next instanceof Element) || !sameElement(old, next)) return false;
  patchNodes(old, Array.from(old.childNodes), Array.from(next.childNodes), null);
  return true;
}

/**
 * Makes the run `old` of `parent`'s children, which ends before `after`, read as the
 * nodes `next`: each old node alike to the new one in its place is patched, any other
 * is replaced, and the rest removed or added. Answers the run's nodes now.
 */
function patchNodes(parent: Node, old: readonly Node[], next: readonly Node[], after: Node | null): Node[] {
  const result: Node[] = [];
  for (let at = 0; at < next.length; at++) {
    const current = old[at];
    const wanted = next[at]!;
    if (current && patchNode(current, wanted)) result.push(current);
    else {
      if (current) parent.replaceChild(wanted, current);
      else parent.insertBefore(wanted, after);
      result.push(wanted);
    }
  }
  for (const extra of old.slice(next.length)) parent.removeChild(extra);
  return result;
}

/** The node after drawn block `at`, which the blocks before `end` may follow (a block may have no nodes). */
function nodeAfter(drawn: DrawnBlocks, at: number, end: number): Node | null {
  const last = drawn[at]!.nodes.at(-1);
  if (last) return last.nextSibling;
  for (let later = at + 1; later < end; later++) {
    const first = drawn[later]!.nodes[0];
    if (first) return first;
  }
  return null;
}

/**
 * Draws `blocks` into `element`, which holds `drawn`: the leading blocks whose HTML
 * did not change keep their nodes, and the blocks from the first change on are drawn
 * from the nodes the sanitiser made for them when not drawn before, else parsed from
 * their HTML. A changed block in the place of a drawn one is patched into it: the
 * open block of a streamed text keeps its nodes and only its text grows. Answers what
 * is drawn now.
 */
export function drawBlocks(element: HTMLElement, drawn: DrawnBlocks, blocks: readonly MarkdownBlock[]): DrawnBlocks {
  let same = 0;
  while (same < drawn.length && same < blocks.length && drawn[same]!.html === blocks[same]!.html) same++;
  for (const old of drawn.slice(blocks.length)) for (const node of old.nodes) node.parentNode?.removeChild(node);
  const result = drawn.slice(0, same);
  const template = document.createElement('template');
  for (let at = same; at < blocks.length; at++) {
    const block = blocks[at]!;
    const old = drawn[at];
    let nodes = block.fresh;
    block.fresh = undefined;
    if (old && old.html === block.html) {
      result.push(old);
      continue;
    }
    if (!nodes) {
      template.innerHTML = block.html;
      nodes = Array.from(template.content.childNodes);
    }
    if (old) nodes = patchNodes(element, old.nodes, nodes, nodeAfter(drawn, at, Math.min(drawn.length, blocks.length)));
    else element.append(...nodes);
    result.push({ html: block.html, nodes });
  }
  return result;
}
