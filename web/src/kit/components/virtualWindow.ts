// Long lists draw the rows on screen plus a margin, inside spacers that keep the
// scroll height of the whole list. Short lists draw every row: below a few hundred
// rows the browser handles them well and nothing needs measuring.

/** Lists with more rows than this are windowed. */
export const WINDOW_FROM = 200;
/** Rows drawn above and below the visible ones. */
export const WINDOW_MARGIN = 20;

export interface RowWindow {
  /** The first drawn row. */
  start: number;
  /** One past the last drawn row. */
  end: number;
  /** Height of the rows above `start`, in pixels. */
  before: number;
  /** Height of the rows from `end` on, in pixels. */
  after: number;
}

/** Whether two windows draw the same rows with the same spacers. */
export function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
}

/**
 * The rows to draw for a list of `count` rows of `rowHeight` pixels, scrolled to
 * `scrollTop` in a viewport `viewport` pixels high. A viewport not laid out yet
 * (height 0) still draws a screenful.
 */
export function rowWindow(count: number, rowHeight: number, scrollTop: number, viewport: number): RowWindow {
  if (count <= WINDOW_FROM || rowHeight <= 0) return { start: 0, end: count, before: 0, after: 0 };
  const shown = Math.ceil((viewport > 0 ? viewport : 800) / rowHeight);
  const first = Math.max(0, Math.min(count - 1, Math.floor(Math.max(0, scrollTop) / rowHeight)));
  const start = Math.max(0, first - WINDOW_MARGIN);
  const end = Math.min(count, first + shown + WINDOW_MARGIN);
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
}

/** The scroll position that shows row `index` whole, moving as little as possible. */
export function scrollToShow(index: number, rowHeight: number, scrollTop: number, viewport: number): number {
  const top = index * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + viewport) return Math.max(0, top + rowHeight - viewport);
  return scrollTop;
}

/**
 * The rows to draw for rows of the given heights (measured, or estimated for rows
 * not drawn yet), scrolled to `scrollTop` in a viewport `viewport` pixels high, with
 * `margin` pixels drawn above and below. With `atEnd` the window holds the last rows
 * (a view that follows the end of a growing list). Lists of at most `from` rows draw
 * every row.
 */
export function sizedWindow(
  heights: readonly number[],
  scrollTop: number,
  viewport: number,
  margin: number,
  atEnd: boolean,
  from: number = WINDOW_FROM,
): RowWindow {
  const count = heights.length;
  if (count <= from) return { start: 0, end: count, before: 0, after: 0 };
  const seen = viewport > 0 ? viewport : 800;
  let total = 0;
  for (const height of heights) total += height;
  const top = atEnd ? Math.max(0, total - seen) : Math.max(0, scrollTop);
  const low = top - margin;
  const high = top + seen + margin;
  let start = 0;
  let before = 0;
  while (start < count - 1 && before + heights[start]! <= low) before += heights[start++]!;
  let end = start;
  let reach = before;
  while (end < count && reach < high) reach += heights[end++]!;
  return { start, end, before, after: total - reach };
}

/**
 * The cards to draw of a grid of `count` cards in `columns` columns, whose rows are
 * `pitches` pixels apart (a row's height and the gap after it; rows not measured yet
 * carry an estimate), scrolled to `scrollTop` in a viewport `viewport` pixels high, with
 * `margin` pixels drawn above and below. Grids of at most `from` cards draw every card.
 * `before` and `after` are the heights of spacers that stand in the grid as items of
 * their own, each followed or preceded by one gap: the gap is taken off them.
 */
export function gridWindow(
  count: number,
  columns: number,
  pitches: readonly number[],
  gap: number,
  scrollTop: number,
  viewport: number,
  margin: number,
  from: number,
): RowWindow {
  if (count <= from || columns < 1) return { start: 0, end: count, before: 0, after: 0 };
  const rows = sizedWindow(pitches, scrollTop, viewport, margin, false, 0);
  return {
    start: rows.start * columns,
    end: Math.min(count, rows.end * columns),
    before: Math.max(0, rows.before - gap),
    after: Math.max(0, rows.after - gap),
  };
}
