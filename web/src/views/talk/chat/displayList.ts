// What the conversation view draws: the history fetched when the conversation
// was opened, followed by what the event stream delivered since.
import type { MessageEntry } from '../../../stores/message';

/**
 * The history, with every message that is also live shown in its live form at
 * its place, then the live messages the history does not hold. A conversation
 * fetched while its answer ran would otherwise show that answer twice.
 */
export function mergeDisplayList(history: readonly MessageEntry[], live: readonly MessageEntry[]): MessageEntry[] {
  if (live.length === 0) return history as MessageEntry[];
  if (history.length === 0) return live as MessageEntry[];
  const liveById = new Map(live.map((entry) => [entry.info.id, entry]));
  const placed = new Set<string>();
  const merged = history.map((entry) => {
    const current = liveById.get(entry.info.id);
    if (!current) return entry;
    placed.add(entry.info.id);
    return current;
  });
  for (const entry of live) if (!placed.has(entry.info.id)) merged.push(entry);
  return merged;
}
