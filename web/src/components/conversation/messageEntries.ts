// Message lists as the engine answers them, in the one shape the views draw:
// every entry with `info` and `parts`.
import type { MessageEntry, MessageInfo, MessagePart } from '../../stores/message';

type Raw = Record<string, unknown>;

const isRecord = (value: unknown): value is Raw => value !== null && typeof value === 'object' && !Array.isArray(value);

// The same raw entry always gives the same object, so views that compare by
// identity do not redraw a history that did not change.
const normalised = new WeakMap<object, MessageEntry>();

/**
 * An entry with `info` keeps it; one without takes its own keys as `info`, with
 * `sessionID` the requested conversation when absent. `parts` defaults to none.
 */
export function normaliseEntry(raw: unknown, sessionId: string): MessageEntry | null {
  if (!isRecord(raw)) return null;
  // Already in shape (the usual answer): the entry is the record itself, with nothing to remember.
  if (isRecord(raw.info) && Array.isArray(raw.parts)) return raw as unknown as MessageEntry;
  const known = normalised.get(raw);
  if (known) return known;
  const parts = (Array.isArray(raw.parts) ? raw.parts : []) as MessagePart[];
  let entry: MessageEntry;
  if (isRecord(raw.info)) {
    entry = { info: raw.info as MessageInfo, parts };
  } else {
    const { parts: _parts, ...own } = raw;
    const info = { ...own, id: String(raw.id ?? ''), sessionID: String(raw.sessionID ?? sessionId) } as MessageInfo;
    if (raw.role !== undefined) info.role = String(raw.role);
    entry = { info, parts };
  }
  normalised.set(raw, entry);
  return entry;
}

export function normaliseEntries(list: readonly unknown[], sessionId: string): MessageEntry[] {
  const entries: MessageEntry[] = [];
  for (const raw of list) {
    const entry = normaliseEntry(raw, sessionId);
    if (entry) entries.push(entry);
  }
  return entries;
}
