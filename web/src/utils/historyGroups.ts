// The age groups of the history dialog, measured in local time.

export type HistoryGroup = 'today' | 'week' | 'month' | 'earlier';

/** Group order, as shown and as batch-deleted. */
export const HISTORY_GROUPS: readonly { key: HistoryGroup; title: string }[] = [
  { key: 'today', title: '今天' },
  { key: 'week', title: '最近一周' },
  { key: 'month', title: '最近一个月' },
  { key: 'earlier', title: '更早' },
];

/** `now` less one calendar month; a day the month lacks becomes its last (31 March gives the end of February). */
export function oneMonthBefore(now: number): number {
  const date = new Date(now);
  const day = date.getDate();
  date.setDate(1);
  date.setMonth(date.getMonth() - 1);
  const lastDay = new Date(date.getFullYear(), date.getMonth() + 1, 0).getDate();
  date.setDate(Math.min(day, lastDay));
  return date.getTime();
}

/** The group of a conversation updated at `updated` (ms). */
export function historyGroupOf(updated: number, now: number = Date.now()): HistoryGroup {
  const startOfDay = new Date(now);
  startOfDay.setHours(0, 0, 0, 0);
  if (updated >= startOfDay.getTime()) return 'today';
  if (updated >= now - 7 * 24 * 3600_000) return 'week';
  if (updated >= oneMonthBefore(now)) return 'month';
  return 'earlier';
}

/** Entries sorted into the four groups, each keeping the given order. */
export function groupByAge<T>(entries: readonly T[], updatedOf: (entry: T) => number, now: number = Date.now()): Record<HistoryGroup, T[]> {
  const groups: Record<HistoryGroup, T[]> = { today: [], week: [], month: [], earlier: [] };
  for (const entry of entries) groups[historyGroupOf(updatedOf(entry), now)].push(entry);
  return groups;
}
