// The kit's floating layers (tooltips, pop-confirms, drop-downs, select lists, picker
// panels): where one goes next to its anchor so that it stays inside the window, and
// the one place that can close every open layer of the page at once.

export type Placement =
  | 'top'
  | 'top-start'
  | 'top-end'
  | 'bottom'
  | 'bottom-start'
  | 'bottom-end'
  | 'left'
  | 'left-start'
  | 'left-end'
  | 'right'
  | 'right-start'
  | 'right-end';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Where a layer goes, in window coordinates; `maxHeight` when it must scroll to fit. */
export interface Placed {
  left: number;
  top: number;
  /** The side it was put on: the asked one, or the opposite one when only that has room. */
  placement: Placement;
  maxHeight?: number;
}

/** Room kept between a layer and the window's edges. */
export const WINDOW_MARGIN = 8;

/** Keeps `start .. start + length` inside `0 .. limit` less the margins; a longer span starts at the margin. */
function clamp(start: number, length: number, limit: number, margin: number): number {
  const highest = limit - margin - length;
  if (highest < margin) return margin;
  return Math.min(Math.max(start, margin), highest);
}

/** The start of a layer of `length` aligned to an anchor span. */
function aligned(align: string | undefined, start: number, span: number, length: number): number {
  if (align === 'start') return start;
  if (align === 'end') return start + span - length;
  return start + span / 2 - length / 2;
}

/**
 * Places a layer of `size` at `placement` of the `anchor`, `gap` pixels away, inside a window
 * of `viewport`: it moves to the opposite side when only that side has room for it, slides
 * along the anchor to stay inside, and is given a height it scrolls in when neither side
 * above nor below holds it whole.
 */
export function placePopup(anchor: Box, size: Size, viewport: Size, placement: Placement, gap: number, margin = WINDOW_MARGIN): Placed {
  const [asked, align] = placement.split('-') as [string, string | undefined];
  const right = anchor.left + anchor.width;
  const bottom = anchor.top + anchor.height;
  const suffix = align ? `-${align}` : '';

  if (asked === 'top' || asked === 'bottom') {
    const below = viewport.height - bottom - gap - margin;
    const above = anchor.top - gap - margin;
    let side = asked;
    if (side === 'bottom' && size.height > below && above > below) side = 'top';
    else if (side === 'top' && size.height > above && below > above) side = 'bottom';
    const room = Math.max(side === 'bottom' ? below : above, 0);
    const height = Math.min(size.height, room);
    const placed: Placed = {
      left: clamp(aligned(align, anchor.left, anchor.width, size.width), size.width, viewport.width, margin),
      top: side === 'bottom' ? bottom + gap : anchor.top - gap - height,
      placement: `${side}${suffix}` as Placement,
    };
    if (size.height > room) placed.maxHeight = room;
    return placed;
  }

  const after = viewport.width - right - gap - margin;
  const before = anchor.left - gap - margin;
  let side = asked;
  if (side === 'right' && size.width > after && before > after) side = 'left';
  else if (side === 'left' && size.width > before && after > before) side = 'right';
  const wanted = side === 'right' ? right + gap : anchor.left - gap - size.width;
  const placed: Placed = {
    left: clamp(wanted, size.width, viewport.width, margin),
    top: clamp(aligned(align, anchor.top, anchor.height, size.height), size.height, viewport.height, margin),
    placement: `${side}${suffix}` as Placement,
  };
  const tallest = viewport.height - 2 * margin;
  if (size.height > tallest) placed.maxHeight = Math.max(tallest, 0);
  return placed;
}

// ----- closing every open layer ----------------------------------------------------------

type Dismiss = () => void;
const layers = new Set<Dismiss>();

/**
 * Adds a layer's dismissal: it closes the layer and drops every pending open or close timer.
 * Returns the function that takes it out again.
 */
export function addPopupLayer(dismiss: Dismiss): () => void {
  layers.add(dismiss);
  return () => void layers.delete(dismiss);
}

/** Closes every tooltip, pop-confirm, hover card, drop-down and select list of the page, and cancels their pending openings. */
export function closeAllPopups(): void {
  for (const dismiss of [...layers]) dismiss();
}
