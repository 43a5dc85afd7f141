// Text rules of the tool renderers: the read tool's cleaning and language label,
// the two HTML tests, the style-tag rule for Markdown bodies, the diff choice with
// its line styles, and the to-do items.

type Fields = Record<string, unknown>;

// ----- read output -----------------------------------------------------------------------

const FILE_TAG = /<\/?file(?:\s[^>]*)?>/g;
const LINE_NUMBER = /^[ \t]*\d+\|[ \t]*/gm;
const END_NOTE = /\(End of file - total \d+ lines\)/g;

/** The read tool's output without its `<file>` tags, line numbers and end-of-file note, trimmed. */
export function cleanReadOutput(output: string): string {
  return output.replace(FILE_TAG, '').replace(LINE_NUMBER, '').replace(END_NOTE, '').trim();
}

/** The last segment of a path. */
export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? '';
}

const LANGUAGES = new Map<string, string>(Object.entries({
  html: 'HTML',
  js: 'JavaScript',
  ts: 'TypeScript',
  vue: 'Vue',
  py: 'Python',
  css: 'CSS',
  scss: 'SCSS',
  json: 'JSON',
  md: 'Markdown',
}));

/** The language label of a file name by its extension, or empty text. */
export function languageLabel(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return '';
  const extension = fileName.slice(dot + 1).toLowerCase();
  return LANGUAGES.get(extension) ?? '';
}

// ----- HTML or Markdown ---------------------------------------------------------------------

/** Whether a read file's cleaned text is a web page (the test is case-sensitive). */
export function isReadHtml(text: string): boolean {
  return text.includes('<!DOCTYPE html>') || text.includes('<html') || (text.includes('<head>') && text.includes('<body>'));
}

/** Whether a fetched output is a web page (the test reads it in lower case). */
export function isFetchedHtml(output: string): boolean {
  const lower = output.toLowerCase();
  return lower.includes('<!doctype') || lower.includes('<html') || (lower.includes('<head') && lower.includes('<body'));
}

const STYLE_TAG = /<(?=style|\/style>)/gi;

/**
 * A zero-width space after the "<" of every opening and closing style tag, in any
 * case: the Markdown view then shows the tag as text, and no style sheet of the
 * text reaches the page.
 */
export function neutraliseStyleTags(text: string): string {
  return text.replace(STYLE_TAG, '<\u200b');
}

// ----- diffs ---------------------------------------------------------------------------------

/** The diff of an edit or write: `metadata.diff`, `metadata.patch`, or an output that reads as one. */
export function pickDiff(metadata: Fields, output: unknown): string | null {
  for (const candidate of [metadata.diff, metadata.patch]) if (typeof candidate === 'string' && candidate !== '') return candidate;
  if (typeof output === 'string' && (output.includes('@@') || output.includes('+++ ') || output.includes('--- '))) return output;
  return null;
}

export type DiffLineKind = 'added' | 'removed' | 'hunk' | 'normal';

export interface DiffLine {
  kind: DiffLineKind;
  /** An empty line is drawn as one blank. */
  text: string;
}

/** The lines of a diff, each styled by its start. */
export function diffLines(diff: string): DiffLine[] {
  return diff.split('\n').map((line) => {
    const kind: DiffLineKind = line.startsWith('@@') ? 'hunk' : line.startsWith('+') ? 'added' : line.startsWith('-') ? 'removed' : 'normal';
    return { kind, text: line === '' ? ' ' : line };
  });
}

// ----- to-dos --------------------------------------------------------------------------------

export interface TodoItem {
  content: string;
  status: string;
  [key: string]: unknown;
}

function parsedList(output: unknown): unknown[] | null {
  if (typeof output !== 'string') return null;
  try {
    const value: unknown = JSON.parse(output);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const asItem = (value: unknown): TodoItem => {
  const fields = value !== null && typeof value === 'object' ? (value as Fields) : {};
  return {
    ...fields,
    content: typeof fields.content === 'string' ? fields.content : String(fields.content ?? ''),
    status: typeof fields.status === 'string' ? fields.status : '',
  };
};

/** The to-do items: `input.todos`, else `metadata.todos`, else the output read as a JSON list. */
export function todoItems(input: Fields, metadata: Fields, output: unknown): TodoItem[] {
  const list = Array.isArray(input.todos) ? input.todos : Array.isArray(metadata.todos) ? metadata.todos : parsedList(output);
  return (list ?? []).map(asItem);
}

const STATUS_ORDER = ['in_progress', 'pending', 'completed'];
const rank = (status: string): number => {
  const at = STATUS_ORDER.indexOf(status);
  return at < 0 ? STATUS_ORDER.length : at;
};

/** In progress first, then pending, completed and any other status; the given order within each. */
export function sortTodos(items: TodoItem[]): TodoItem[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item.status) - rank(b.item.status) || a.index - b.index)
    .map(({ item }) => item);
}

export interface TodoProgress {
  completed: number;
  total: number;
  /** Whole percent of completed items; 0 without items. */
  percent: number;
}

export function todoProgress(items: TodoItem[]): TodoProgress {
  const completed = items.filter((item) => item.status === 'completed').length;
  const total = items.length;
  return { completed, total, percent: total === 0 ? 0 : Math.round((completed / total) * 100) };
}

const STATUS_LABELS = new Map([
  ['pending', '待处理'],
  ['in_progress', '进行中'],
  ['completed', '已完成'],
]);

/** The label of a to-do status; any other status is shown as it is. */
export function todoStatusLabel(status: string): string {
  return STATUS_LABELS.get(status) ?? status;
}
