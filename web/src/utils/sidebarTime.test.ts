import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { historyGroupOf, oneMonthBefore } from './historyGroups';
import { relativeTime } from './relativeTime';

// Local clock times, whatever the zone the tests run in.
const at = (y: number, m: number, d: number, h = 0, min = 0): number => new Date(y, m - 1, d, h, min).getTime();

describe('relative time', () => {
  const now = at(2025, 6, 15, 12, 0);
  it.each([
    [now - 59_000, '刚刚'],
    [now - 60_000, '1分钟前'],
    [now - 59 * 60_000 - 59_000, '59分钟前'],
    [now - 3 * 3600_000 - 1, '3小时前'],
    [now - 29 * 86400_000, '29天前'],
    [at(2025, 5, 16, 12, 0), '5月16日'],
    [at(2024, 1, 5, 9, 0), '1月5日'],
  ])('%s ago reads %s', (time, text) => {
    expect(relativeTime(time, now)).toBe(text);
  });
});

describe('history groups', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const now = at(2025, 3, 31, 9, 30);
  it.each([
    [at(2025, 3, 31, 0, 0), 'today'],
    [at(2025, 3, 30, 12, 0), 'week'],
    [now - 7 * 86400_000, 'week'],
    [now - 7 * 86400_000 - 1, 'month'],
    [at(2025, 2, 28, 9, 30), 'month'],
    [at(2025, 2, 28, 9, 29), 'earlier'],
    [now - 40 * 86400_000, 'earlier'],
  ])('updated at %s falls into %s', (updated, group) => {
    vi.setSystemTime(now);
    expect(historyGroupOf(updated)).toBe(group);
  });

  it('takes a calendar month back, to the month\'s last day where it is shorter', () => {
    expect(new Date(oneMonthBefore(at(2025, 3, 31, 9, 30)))).toEqual(new Date(at(2025, 2, 28, 9, 30)));
    expect(new Date(oneMonthBefore(at(2024, 3, 31)))).toEqual(new Date(at(2024, 2, 29)));
    expect(new Date(oneMonthBefore(at(2025, 1, 15)))).toEqual(new Date(at(2024, 12, 15)));
  });
});
