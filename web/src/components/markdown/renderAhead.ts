// Blocks of a long streamed text that are skipped off screen are drawn again by the browser
// only once it finds them near the view, after the frame that scrolled them in was painted:
// a fast scroll shows their empty boxes until it stops. Here the blocks within a few views'
// heights of the window are marked as near on every scroll, before the frame is painted, so
// that what a scroll brings into view is already drawn, as on a page drawn whole.

/** Marks a top-level block near the window: drawn even where the browser would skip it. */
export const NEAR_CLASS = 'md-near';
/** Window heights drawn above and below the window. */
const AHEAD_VIEWS = 2;

interface Watched {
  root: HTMLElement;
  near: Set<Element>;
  /** The first and the last block marked, to leave the marks alone while they stay the same. */
  first: Element | null;
  last: Element | null;
}

const watched = new Set<Watched>();

/** The index of the first of `children` (blocks one below the other) for which `past` holds, or their number. */
function firstWhere(children: HTMLCollection, past: (box: DOMRect) => boolean): number {
  let low = 0;
  let high = children.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (past(children[middle]!.getBoundingClientRect())) high = middle;
    else low = middle + 1;
  }
  return low;
}

function markNear(entry: Watched): void {
  const { root, near } = entry;
  const ahead = window.innerHeight * AHEAD_VIEWS;
  const top = -ahead;
  const bottom = window.innerHeight + ahead;
  const children = root.children;
  const box = root.getBoundingClientRect();
  let from = 0;
  let to = 0;
  if (children.length > 0 && box.bottom >= top && box.top <= bottom) {
    from = firstWhere(children, (block) => block.bottom >= top);
    to = firstWhere(children, (block) => block.top > bottom);
  }
  const first = from < to ? children[from]! : null;
  const last = from < to ? children[to - 1]! : null;
  if (first === entry.first && last === entry.last) return;
  entry.first = first;
  entry.last = last;
  const next = new Set<Element>();
  for (let at = from; at < to; at++) next.add(children[at]!);
  for (const element of near) if (!next.has(element)) element.classList.remove(NEAR_CLASS);
  for (const element of next) if (!near.has(element)) element.classList.add(NEAR_CLASS);
  entry.near = next;
}

function onScroll(): void {
  for (const entry of watched) markNear(entry);
}

/**
 * Keeps the blocks of `root` near the window marked while it is watched, updated on every
 * scroll of the page or of any element in it, and at once: answers the update, to be called
 * when the blocks change, and the end of the watch.
 */
export function watchNearWindow(root: HTMLElement): { update: () => void; stop: () => void } {
  const entry: Watched = { root, near: new Set(), first: null, last: null };
  // Scroll events do not bubble: one listener in the capture phase hears the scrolls of every element.
  if (watched.size === 0) document.addEventListener('scroll', onScroll, { capture: true, passive: true });
  watched.add(entry);
  markNear(entry);
  return {
    update: () => markNear(entry),
    stop: () => {
      watched.delete(entry);
      if (watched.size === 0) document.removeEventListener('scroll', onScroll, { capture: true });
    },
  };
}
