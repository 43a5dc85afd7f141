// The files a conversation produced, for the workspace panel.
import type { MessageEntry, MessagePart } from '../../../stores/message';

type Fields = Record<string, unknown>;
const record = (value: unknown): Fields =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The path a file tool part names: a file tab's URL, or the file written or edited. */
export function toolFilePath(part: MessagePart): string {
  if (part.type !== 'tool') return '';
  const state = record(part.state);
  if (part.tool === 'tab_file') return text(record(state.metadata).url);
  if (part.tool === 'write' || part.tool === 'edit') {
    const input = record(state.input);
    return text(input.filePath) || text(input.file_path);
  }
  return '';
}

/**
 * Distinct paths in order: from the drawn messages, from each sub-agent's
 * conversation (walked once), then those seen live since the last send.
 */
export function conversationFiles(
  messages: readonly MessageEntry[],
  childMessages: (sessionId: string) => readonly MessageEntry[],
  livePaths: readonly string[],
): string[] {
  const paths: string[] = [];
  const seen = new Set<string>();
  const walked = new Set<string>();
  const add = (path: string): void => {
    if (path === '' || seen.has(path)) return;
    seen.add(path);
    paths.push(path);
  };
  const walk = (list: readonly MessageEntry[]): void => {
    for (const entry of list) {
      for (const part of entry.parts) {
        add(toolFilePath(part));
        if (part.type !== 'tool' || part.tool !== 'remote_agent') continue;
        const child = text(record(record(part.state).metadata).sessionId);
        if (child === '' || walked.has(child)) continue;
        walked.add(child);
        walk(childMessages(child));
      }
    }
  };
  walk(messages);
  for (const path of livePaths) add(path);
  return paths;
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}
