// Texts and records the conversation page derives from what the user typed and
// what the engine answered.
import type { SlashCommandResult } from '../../api/sessionApi';
import type { MessageEntry } from '../../stores/message';
import type { Companion } from '../../utils/companionRecord';

/** A conversation entry as the left menu lists it. */
export interface TaskEntry {
  id: string;
  name: string;
  directory: string;
  taskId?: string;
  avatarId?: string;
}

/** A persona as the left menu hands it to the content pages. */
export type CompanionRecord = Companion;

/** The entry whose id is the selector, else the empty entry (no id, name or task, folder "/"). */
export function activeEntry(taskList: readonly TaskEntry[], activeMenu: string): TaskEntry {
  const found = activeMenu ? taskList.find((entry) => entry.id === activeMenu) : undefined;
  return found ?? { id: '', name: '', directory: '/', taskId: '', avatarId: '' };
}

const firstChars = (text: string, count: number): string => Array.from(text).slice(0, count).join('');

/** A new conversation's title: the first 20 characters of the prompt and "...". */
export const conversationTitle = (text: string): string => `${firstChars(text, 20)}...`;

/** The title of a conversation a slash command was run in. */
export const slashTitle = (text: string): string => `斜杠命令: ${firstChars(text, 15)}...`;

/** The id "/new" reports in its message ("会话 ID:", blanks, "ses_…"), or null. */
export function newSessionId(message: unknown): string | null {
  if (typeof message !== 'string') return null;
  return /会话 ID:\s*(ses_[A-Za-z0-9]+)/.exec(message)?.[1] ?? null;
}

/** The assistant's text for a command's answer; null when the answer carries neither outcome. */
export function slashReply(answer: SlashCommandResult | null | undefined): string | null {
  if (!answer || (answer.success === undefined && answer.error === undefined)) return null;
  if (answer.success) return answer.message || '命令执行成功';
  return answer.error || '命令执行失败';
}

/**
 * Writes a slash command and its answer into the conversation's live messages,
 * both under ids made of the same milliseconds.
 */
export function slashExchange(sessionId: string, command: string, reply: string | null, now: number): MessageEntry[] {
  const entry = (role: string, id: string, partId: string, text: string): MessageEntry => ({
    info: { id, sessionID: sessionId, role },
    parts: [{ id: partId, sessionID: sessionId, messageID: id, type: 'text', text }],
  });
  const written = [entry('user', `slash-user-${now}`, `slash-user-part-${now}`, command)];
  if (reply !== null) written.push(entry('assistant', `slash-assistant-${now}`, `slash-assistant-part-${now}`, reply));
  return written;
}
