// Messages and parts per conversation: the live list the event stream writes, the
// history fetched when a conversation is opened, and each conversation's browser
// preview URL. Every write of the two lists replaces the map and the touched list,
// so observers of either see the change without deep watching.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';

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

export const useMessageStore = defineStore('message', () => {
  const messagesData = shallowRef<MessagesMap>({});
  const sessionMessageData = shallowRef<Record<string, unknown[]>>({});
  const sessionUrlMap = ref<Record<string, string>>({});

  function putList(sessionId: string, list: MessageEntry[]): void {
    messagesData.value = { ...messagesData.value, [sessionId]: list };
  }

  /**
   * The conversation's live list (empty when none). Read inside a computed or a
   * template it follows every later write, the first message included.
   */
  const getMessages = computed(() => (sessionId: string): MessageEntry[] =>
    messagesData.value[sessionId] ?? (NONE as MessageEntry[]),
  );

  /** Lays the update over the stored record (missing keys keep their values), or appends it. */
  function handleMessageUpdated(info: MessageInfo): void {
    const sessionId = info.sessionID;
    const list = messagesData.value[sessionId] ?? [];
    const at = list.findIndex((entry) => entry.info.id === info.id);
    if (at >= 0) {
      const old = list[at]!;
      const next = list.slice();
      next[at] = { info: { ...old.info, ...info }, parts: old.parts };
      putList(sessionId, next);
    } else {
      putList(sessionId, [...list, { info: { ...info }, parts: [] }]);
    }
  }

  /** Replaces the part whole (every update carries all of it), or appends it; a part never creates its message. */
  function handlePartUpdated(part: MessagePart): void {
    const sessionId = part.sessionID;
    const list = messagesData.value[sessionId];
    if (!list) return;
    const at = list.findIndex((entry) => entry.info.id === part.messageID);
    if (at < 0) return;
    const entry = list[at]!;
    const index = entry.parts.findIndex((p) => p.id === part.id);
    const parts = entry.parts.slice();
    if (index >= 0) parts[index] = { ...part };
    else parts.push({ ...part });
    const next = list.slice();
    next[at] = { info: entry.info, parts };
    putList(sessionId, next);
  }

  function removeMessage(sessionId: string, messageId: string): void {
    const list = messagesData.value[sessionId];
    if (!list) return;
    putList(
      sessionId,
      list.filter((entry) => entry.info.id !== messageId),
    );
  }

  /** Removes the part from the first conversation holding the message, and stops there. */
  function removePart(messageId: string, partId: string): void {
    for (const [sessionId, list] of Object.entries(messagesData.value)) {
      const at = list.findIndex((entry) => entry.info.id === messageId);
      if (at < 0) continue;
      const entry = list[at]!;
      const next = list.slice();
      next[at] = { info: entry.info, parts: entry.parts.filter((p) => p.id !== partId) };
      putList(sessionId, next);
      return;
    }
  }

  function addMessage(sessionId: string, entry: MessageEntry): void {
    putList(sessionId, [...(messagesData.value[sessionId] ?? []), entry]);
  }

  function setMessages(sessionId: string, list: MessageEntry[]): void {
    putList(sessionId, [...list]);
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
