// What the terminal card shows of one bash call.

type Fields = Record<string, unknown>;
const isRecord = (value: unknown): value is Fields => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The call's `description`, else "Terminal". */
export function bashTitle(input: unknown): string {
  return (isRecord(input) && text(input.description)) || 'Terminal';
}

const TAGS: Readonly<Record<string, string>> = { running: '执行中', pending: '等待中', error: '异常' };

/** The status tag, or empty for a status that gets none. */
export function bashTag(status: unknown): string {
  return typeof status === 'string' ? (TAGS[status] ?? '') : '';
}

/** The command: the input itself when it is text, else its `command` or `cmd`. */
export function bashCommand(input: unknown): string {
  if (typeof input === 'string') return input;
  if (!isRecord(input)) return '';
  return text(input.command) || text(input.cmd);
}
