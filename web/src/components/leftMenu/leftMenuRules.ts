// The sidebar's list rules as pure functions: conversation entries, the persona
// filter, search hits grouped by persona, and the history dialog's selection box.
import type { SessionRecord } from '../../api/sessionApi';
import type { Companion } from '../../utils/companionRecord';

/** A conversation as the sidebar lists it. */
export interface SessionEntry {
  id: string;
  name: string;
  directory: string;
  taskId?: string;
  /** The engine's `time.updated`, or the time of listing when it has none. */
  updatedAt: number;
  avatarId?: string;
  /** A rename is in progress. */
  isEdit: boolean;
  lastMessageContent?: string;
}

export function toSessionEntry(record: SessionRecord, now: number = Date.now()): SessionEntry {
  const updated = record.time?.updated;
  const entry: SessionEntry = {
    id: record.id,
    name: record.title ?? '',
    directory: record.directory ?? '',
    updatedAt: typeof updated === 'number' ? updated : now,
    isEdit: false,
  };
  if (record.taskId) entry.taskId = record.taskId;
  if (record.avatarId) entry.avatarId = record.avatarId;
  return entry;
}

/** Entries of an answer that may not be a list. */
export function toSessionEntries(answer: unknown, now: number = Date.now()): SessionEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((record): record is SessionRecord => record !== null && typeof record === 'object' && typeof record.id === 'string')
    .map((record) => toSessionEntry(record, now));
}

/**
 * `list` with the names `more` gives its entries (the engine's latest, except for an entry being
 * renamed), followed by the entries of `more` it does not hold yet.
 */
export function appendMissing(list: readonly SessionEntry[], more: readonly SessionEntry[]): SessionEntry[] {
  const named = new Map(more.map((entry) => [entry.id, entry.name]));
  const known = new Set<string>();
  const kept = list.map((entry) => {
    known.add(entry.id);
    const name = named.get(entry.id);
    return name === undefined || name === entry.name || entry.isEdit ? entry : { ...entry, name };
  });
  const added: SessionEntry[] = [];
  for (const entry of more) {
    if (known.has(entry.id)) continue;
    known.add(entry.id);
    added.push(entry);
  }
  return [...kept, ...added];
}

/**
 * The personas shown for a search text: all of them for none; else those whose
 * name or description holds it, or any of whose loaded conversations does (any case).
 */
export function filterCompanions(
  companions: readonly Companion[],
  search: string,
  sessions: Readonly<Record<string, readonly SessionEntry[]>>,
): Companion[] {
  if (search === '') return [...companions];
  const needle = search.toLowerCase();
  const holds = (text: string | undefined): boolean => (text ?? '').toLowerCase().includes(needle);
  return companions.filter(
    (c) => holds(c.name) || holds(c.description) || (sessions[c.id] ?? []).some((entry) => holds(entry.name)),
  );
}

/** Search hits by persona, and the personas in the order of their first hit; hits without one join no group. */
export function groupSearchHits(hits: readonly SessionEntry[]): { byCompanion: Record<string, SessionEntry[]>; order: string[] } {
  const byCompanion: Record<string, SessionEntry[]> = {};
  const order: string[] = [];
  for (const hit of hits) {
    if (!hit.avatarId) continue;
    if (!byCompanion[hit.avatarId]) {
      byCompanion[hit.avatarId] = [];
      order.push(hit.avatarId);
    }
    byCompanion[hit.avatarId]!.push(hit);
  }
  return { byCompanion, order };
}

/** The entry list with the one of `id` renamed; the same list when none has that id. */
export function renamedIn<T extends { id: string; name: string }>(list: readonly T[], id: string, name: string): T[] {
  return list.map((entry) => (entry.id === id ? { ...entry, name } : entry));
}

export interface SelectionBox {
  checked: boolean;
  indeterminate: boolean;
  label: string;
}

/** The batch footer's box: "选择全部" unchecked for none, "已选中 N 条" half-checked for some and checked for all. */
export function selectionBox(checkedCount: number, total: number): SelectionBox {
  if (checkedCount === 0) return { checked: false, indeterminate: false, label: '选择全部' };
  const label = `已选中 ${checkedCount} 条`;
  return checkedCount >= total ? { checked: true, indeterminate: false, label } : { checked: false, indeterminate: true, label };
}

/** Whether an event-stream status marks a conversation as running. */
export const isRunning = (status: string): boolean => status !== '' && status !== 'idle';
