// A CSV file as a table: its first line names the columns. The reader hands its
// rows on in batches while it parses, so a large file shows its first rows early.
import Papa from 'papaparse';

export interface CsvTable {
  header: string[];
  rows: string[][];
}

/** Where a reader hands what it has parsed so far. */
export interface CsvSink {
  /** The column names, once, with the first batch of rows. */
  header(names: string[]): void;
  rows(batch: string[][]): void;
}

/** Rows in the first batch: a screenful, handed on at once. */
export const FIRST_BATCH = 100;
/** Rows in each later batch: few enough messages, small enough to take in one frame. */
export const BATCH = 5_000;

const cell = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

/**
 * Parses `text` and hands its table to `sink` in batches. Nothing reaches the sink when the text
 * holds no record; the header is the parser's field names (else the first record's keys), and a
 * record's missing values are empty.
 */
export function readCsv(text: string, sink: CsvSink): void {
  let header: string[] | null = null;
  let batch: string[][] = [];
  let limit = FIRST_BATCH;
  const flush = (): void => {
    if (batch.length === 0) return;
    sink.rows(batch);
    batch = [];
    limit = BATCH;
  };
  Papa.parse<Record<string, unknown>>(text, {
    header: true,
    skipEmptyLines: true,
    step: (result) => {
      const record = result.data;
      if (header === null) {
        header = result.meta.fields?.length ? result.meta.fields : Object.keys(record ?? {});
        sink.header(header);
      }
      const names = header;
      batch.push(names.map((field) => cell(record[field])));
      if (batch.length >= limit) flush();
    },
  });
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
