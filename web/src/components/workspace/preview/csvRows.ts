// A CSV file as a table: its first line names the columns. The reader decodes and
// parses the file a piece at a time and hands its rows on in batches, so a large
// file shows its first rows long before the whole of it is read.
import Papa from 'papaparse';

export interface CsvTable {
  header: string[];
  rows: string[][];
}

/** Where a reader hands what it has parsed so far. */
export interface CsvSink {
  /** The column names, once, before the first batch of rows. */
  header(names: string[]): void;
  rows(batch: string[][]): void;
}

/** Rows in the first batch: a screenful, handed on at once. */
export const FIRST_BATCH = 100;
/** Rows in each later batch: few enough messages, small enough to take in one frame. */
export const BATCH = 5_000;
/** Bytes (or characters of a text) decoded and parsed at a time. */
export const PIECE = 256 * 1024;

const cell = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

/** The content in pieces of text; bytes are decoded as UTF-8 (a sequence split between pieces stays whole). */
function* pieces(content: string | Uint8Array): Generator<string> {
  if (typeof content === 'string') {
    const text = content.startsWith('\uFEFF') ? content.slice(1) : content;
    for (let at = 0; at < text.length; at += PIECE) yield text.slice(at, at + PIECE);
    return;
  }
  const decoder = new TextDecoder();
  for (let at = 0; at < content.length; at += PIECE) yield decoder.decode(content.subarray(at, at + PIECE), { stream: true });
  yield decoder.decode();
}

/** Where the last whole record of `text` ends (after its line break), counting quotes from a record's start; 0 for none. */
export function lastRecordEnd(text: string): number {
  let quoted = false;
  let end = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === 34) quoted = !quoted;
    else if (code === 10 && !quoted) end = i + 1;
  }
  return end;
}

/**
 * Parses the content and hands its table to `sink` in batches. Nothing reaches the sink when it
 * holds no record; the header is the parser's field names (else the first record's keys), and a
 * record's missing values are empty. The first piece settles the delimiter and line break that
 * every later piece is read with.
 */
export function readCsv(content: string | Uint8Array, sink: CsvSink): void {
  let names: string[] | null = null;
  let format: { delimiter: string; newline: string } | null = null;
  let announced = false;
  let batch: string[][] = [];
  let limit = FIRST_BATCH;
  const flush = (): void => {
    if (batch.length === 0 || names === null) return;
    if (!announced) sink.header(names);
    announced = true;
    sink.rows(batch);
    batch = [];
    limit = BATCH;
  };
  const add = (row: string[]): void => {
    batch.push(row);
    if (batch.length >= limit) flush();
  };

  const parse = (text: string): void => {
    if (format === null) {
      const first = Papa.parse<Record<string, unknown>>(text, { header: true, skipEmptyLines: true });
      if (!first.meta.fields?.length && first.data.length === 0) return;
      format = { delimiter: first.meta.delimiter, newline: first.meta.linebreak };
      const fields = first.meta.fields?.length ? first.meta.fields : Object.keys(first.data[0] ?? {});
      names = fields;
      for (const record of first.data) add(fields.map((field) => cell(record[field])));
      return;
    }
    const width = names?.length ?? 0;
    const config: Papa.ParseConfig<unknown[]> = { skipEmptyLines: true, delimiter: format.delimiter, newline: format.newline as Papa.ParseConfig['newline'] };
    for (const values of Papa.parse<unknown[]>(text, config).data) {
      add(Array.from({ length: width }, (_, c) => cell(values[c])));
    }
  };

  let carry = '';
  for (const piece of pieces(content)) {
    const text = carry + piece;
    const end = lastRecordEnd(text);
    carry = text.slice(end);
    if (end > 0) parse(text.slice(0, end));
  }
  if (carry !== '') parse(carry);
  flush();
}

/** The whole table of `text`; none (empty header and rows) when it holds no record. */
export function csvTable(text: string): CsvTable {
  const table: CsvTable = { header: [], rows: [] };
  readCsv(text, {
    header: (names) => void (table.header = names),
    rows: (batch) => void table.rows.push(...batch),
  });
  return table;
}
