import { describe, expect, it } from 'vitest';
import { gridWindow, rowWindow, scrollToShow, sizedWindow, WINDOW_FROM, WINDOW_MARGIN } from './virtualWindow';

describe('row windows', () => {
  it.each<[string, number, number, ReturnType<typeof rowWindow>]>([
    ['a short list draws every row', WINDOW_FROM, 5000, { start: 0, end: WINDOW_FROM, before: 0, after: 0 }],
    ['at the top: a screenful and the margin below', 1000, 0, { start: 0, end: 10 + WINDOW_MARGIN, before: 0, after: (1000 - 10 - WINDOW_MARGIN) * 30 }],
    ['in the middle: the margin on both sides', 1000, 300 * 30 + 5, { start: 300 - WINDOW_MARGIN, end: 310 + WINDOW_MARGIN, before: (300 - WINDOW_MARGIN) * 30, after: (1000 - 310 - WINDOW_MARGIN) * 30 }],
    ['past the end: the last rows', 1000, 10 ** 6, { start: 999 - WINDOW_MARGIN, end: 1000, before: (999 - WINDOW_MARGIN) * 30, after: 0 }],
  ])('%s', (_name, count, top, expected) => {
    expect(rowWindow(count, 30, top, 300)).toEqual(expected);
  });

  it('scrolls as little as shows the row whole', () => {
    expect([scrollToShow(5, 30, 0, 300), scrollToShow(20, 30, 0, 300), scrollToShow(2, 30, 200, 300)]).toEqual([0, 330, 60]);
  });

  it('windows rows of different heights by their place, or at the end of a followed list', () => {
    const heights = Array.from({ length: 300 }, (_, i) => (i % 2 === 0 ? 100 : 300));
    const total = 150 * 400;
    const middle = sizedWindow(heights, 20_000, 1000, 500, false);
    // Rows 97 (19,300 px to 19,600 px) to 107 (21,300 px to 21,600 px) cover 19,500 px to 21,500 px.
    expect([middle.start, middle.end, middle.before, middle.before + heights.slice(middle.start, middle.end).reduce((a, b) => a + b, 0) + middle.after]).toEqual([97, 108, 19_300, total]);
    const end = sizedWindow(heights, 0, 1000, 500, true);
    expect([end.end, end.after, end.before <= total - 1500]).toEqual([300, 0, true]);
    expect(sizedWindow(heights.slice(0, WINDOW_FROM), 5000, 1000, 0, false)).toEqual({ start: 0, end: WINDOW_FROM, before: 0, after: 0 });
  });

  it('windows a grid by whole rows, its spacers and drawn rows adding up to the whole height', () => {
    // 1,000 cards in 3 columns: 334 rows, 200 px high with a 16 px gap, the last row holding one card.
    const pitches = Array.from({ length: 334 }, () => 216);
    const whole = 334 * 216 - 16;
    const drawnHeight = (w: ReturnType<typeof gridWindow>): number => (Math.ceil(w.end / 3) - w.start / 3) * 216 - 16;
    const withSpacers = (w: ReturnType<typeof gridWindow>): number =>
      (w.before > 0 ? w.before + 16 : 0) + drawnHeight(w) + (w.after > 0 ? 16 + w.after : 0);
    for (const top of [0, 50_000, 10 ** 6]) {
      const w = gridWindow(1000, 3, pitches, 16, top, 800, 400, 100);
      expect(w.start % 3).toBe(0);
      expect(withSpacers(w)).toBe(whole);
    }
    expect(gridWindow(1000, 3, pitches, 16, 10 ** 6, 800, 400, 100).end).toBe(1000);
    expect(gridWindow(100, 3, pitches.slice(0, 34), 16, 5000, 800, 0, 100)).toEqual({ start: 0, end: 100, before: 0, after: 0 });
  });
});
