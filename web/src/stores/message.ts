// Messages and parts per conversation: the live list the event stream writes, the
// history fetched when a conversation is opened, and each conversation's browser
// preview URL.
//
// A long run streams tens of thousands of part updates into one conversation, so a
// write costs the same whatever the conversation already holds: each live list is
// indexed by message id and each message by part id, an update replaces the one
// touched record in place, and only what drew that record hears of it. Entries and
// their part lists are shallow-reactive (the records in them are replaced whole,
// never changed inside); a conversation's list is handed out as a snapshot that is
// taken again only after a write to it, so a computed over `getMessages` sees every
// write while the store itself copies nothing per event. A part replaced in place
// (each token of a streamed answer) is no write to the list: it reaches only what
// read that part, through its message's part list. The map itself is replaced when a
// conversation is added or removed.
import { defineStore } from 'pinia';
import { computed, markRaw, ref, shallowReactive, shallowRef, toRaw, type ShallowRef } from 'vue';

/** The engine's message record (the keys read here; it carries more). */
export interface MessageInfo {
  id: string;
  sessionID: string;
  role?: string;
  [key: string]: unknown;
}

/** The engine's part record (the keys read here; it carries more). */
export interface MessagePart {
  id: string;
  sessionID: string;
  messageID: string;
  type: string;
  [key: string]: unknown;
}

export interface MessageEntry {
  info: MessageInfo;
  parts: MessagePart[];
}

export type MessagesMap = Record<string, MessageEntry[]>;

const NONE: readonly MessageEntry[] = Object.freeze([]);

/** What the store keeps beside a live list it owns: its indexes and its change signal. */
interface ListIndex {
  /** The first entry of each message id. */
  byId: Map<string, MessageEntry>;
  /** Bumped by every write to the list or to an entry in it, but for a part replaced in place. */
  revision: ShallowRef<number>;
  snapshot: MessageEntry[] | null;
  snapshotAt: number;
}

const lists = new WeakMap<MessageEntry[], ListIndex>();
/** Part id → position, per entry; dropped when a removal moves positions, rebuilt on the next write. */
const partIndexes = new WeakMap<MessageEntry, Map<string, number>>();

/** A stored entry: shallow-reactive, with a shallow-reactive part list, holding plain records. */
function ownEntry(entry: MessageEntry): MessageEntry {
  return shallowReactive({ info: markRaw(toRaw(entry.info)), parts: shallowReactive(entry.parts.map((part) => markRaw(toRaw(part)))) });
}

function partIndexOf(entry: MessageEntry): Map<string, number> {
  let index = partIndexes.get(entry);
  if (!index) {
    index = new Map();
    entry.parts.forEach((part, at) => {
      if (!index!.has(part.id)) index!.set(part.id, at);
    });
    partIndexes.set(entry, index);
  }
  return index;
}

/** A list the store owns, with its index, made from the given entries. */
function ownList(entries: readonly MessageEntry[]): MessageEntry[] {
  const list = markRaw(entries.map(ownEntry));
  const byId = new Map<string, MessageEntry>();
  for (const entry of list) if (!byId.has(entry.info.id)) byId.set(entry.info.id, entry);
  lists.set(list, { byId, revision: shallowRef(0), snapshot: null, snapshotAt: -1 });
  return list;
}

export const useMessageStore = defineStore('message', () => {
  const messagesData = shallowRef<MessagesMap>({});
  const sessionMessageData = shallowRef<Record<string, unknown[]>>({});
  const sessionUrlMap = ref<Record<string, string>>({});

  function putList(sessionId: string, list: MessageEntry[]): void {
    messagesData.value = { ...messagesData.value, [sessionId]: list };
  }

  /**
   * The conversation's list as the store owns it, or null when it has none and
   * `create` is false. A list put into the map from outside is taken over once.
   */
  function listOf(sessionId: string, create: boolean): { list: MessageEntry[]; index: ListIndex } | null {
    const current = messagesData.value[sessionId];
    if (current === undefined && !create) return null;
    const known = current && lists.get(current);
    if (known) return { list: current, index: known };
    const list = ownList(current ?? []);
    putList(sessionId, list);
    return { list, index: lists.get(list)! };
  }

  const changed = (index: ListIndex): void => void index.revision.value++;

  /**
   * The conversation's live list (empty when none). Read inside a computed or a
   * template it follows every later write, the first message included.
   */
  const getMessages = computed(() => (sessionId: string): MessageEntry[] => {
    const list = messagesData.value[sessionId];
    if (list === undefined) return NONE as MessageEntry[];
    const index = lists.get(list);
    if (!index) return list;
    const revision = index.revision.value;
    if (index.snapshotAt !== revision) {
      index.snapshot = list.slice();
      index.snapshotAt = revision;
    }
    return index.snapshot!;
  });

  /** Lays the update over the stored record (missing keys keep their values), or appends it. */
  function handleMessageUpdated(info: MessageInfo): void {
    const { list, index } = listOf(info.sessionID, true)!;
    const entry = index.byId.get(info.id);
    if (entry) {
      entry.info = markRaw({ ...entry.info, ...info });
    } else {
      const added = ownEntry({ info: { ...info }, parts: [] });
      list.push(added);
      index.byId.set(info.id, added);
    }
    changed(index);
  }

  /** Replaces the part whole (every update carries all of it), or appends it; a part never creates its message. */
  function handlePartUpdated(part: MessagePart): void {
    const owned = listOf(part.sessionID, false);
    const entry = owned?.index.byId.get(part.messageID);
    if (!owned || !entry) return;
    const positions = partIndexOf(entry);
    const at = positions.get(part.id);
    const copy = markRaw({ ...part });
    if (at !== undefined) {
      // The list itself is as it was: only what reads this part hears of it.
      entry.parts[at] = copy;
      return;
    }
    positions.set(part.id, entry.parts.length);
    entry.parts.push(copy);
    changed(owned.index);
  }

  function removeMessage(sessionId: string, messageId: string): void {
    const owned = listOf(sessionId, false);
    if (!owned) return;
    const { list, index } = owned;
    if (!index.byId.has(messageId)) return;
    let kept = 0;
    for (const entry of list) if (entry.info.id !== messageId) list[kept++] = entry;
    list.length = kept;
    index.byId.delete(messageId);
    changed(index);
  }

  /** Removes the part from the first conversation holding the message, and stops there. */
  function removePart(messageId: string, partId: string): void {
    for (const sessionId of Object.keys(messagesData.value)) {
      const owned = listOf(sessionId, false)!;
      const entry = owned.index.byId.get(messageId);
      if (!entry) continue;
      if (partIndexOf(entry).has(partId)) {
        const parts = entry.parts.filter((p) => p.id !== partId);
        entry.parts.splice(0, entry.parts.length, ...parts);
        partIndexes.delete(entry);
        changed(owned.index);
      }
      return;
    }
  }

  function addMessage(sessionId: string, entry: MessageEntry): void {
    const { list, index } = listOf(sessionId, true)!;
    const added = ownEntry(entry);
    list.push(added);
    if (!index.byId.has(added.info.id)) index.byId.set(added.info.id, added);
    changed(index);
  }

  function setMessages(sessionId: string, list: MessageEntry[]): void {
    putList(sessionId, ownList(list));
  }
  function clearSession(sessionId: string): void {
    if (!(sessionId in messagesData.value)) return;
    const { [sessionId]: _dropped, ...rest } = messagesData.value;
    messagesData.value = rest;
  }

  function getSessionCache(sessionId: string): unknown[] {
    return sessionMessageData.value[sessionId] ?? [];
  }

  function setSessionCache(sessionId: string, list: unknown[]): void {
    sessionMessageData.value = { ...sessionMessageData.value, [sessionId]: [...list] };
  }

  function clearSessionCache(sessionId: string): void {
    if (!(sessionId in sessionMessageData.value)) return;
    const { [sessionId]: _dropped, ...rest } = sessionMessageData.value;
    sessionMessageData.value = rest;
  }

  function setSessionUrl(sessionId: string, url: string): void {
    sessionUrlMap.value[sessionId] = url;
  }

  function clearSessionUrl(sessionId: string): void {
    delete sessionUrlMap.value[sessionId];
  }

  function clearAllSessionUrls(): void {
    for (const key of Object.keys(sessionUrlMap.value)) delete sessionUrlMap.value[key];
  }

  return {
    /**
     * The two writes the event stream makes per event, as plain functions: a store's
     * actions each carry bookkeeping for action listeners, which costs more than the
     * write itself. The same functions are the actions below.
     */
    streamWrites: markRaw({ messageUpdated: handleMessageUpdated, partUpdated: handlePartUpdated }),
    messagesData,
    sessionMessageData,
    sessionUrlMap,
    getMessages,
    handleMessageUpdated,
    handlePartUpdated,
    removeMessage,
    removePart,
    addMessage,
    setMessages,
    clearSession,
    getSessionCache,
    setSessionCache,
    clearSessionCache,
    setSessionUrl,
    clearSessionUrl,
    clearAllSessionUrls,
  };
});
