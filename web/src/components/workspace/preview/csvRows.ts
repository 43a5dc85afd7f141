// A CSV file as a table: its first line names the columns.
import Papa from 'papaparse';

export interface CsvTable {
  header: string[];
  rows: string[][];
}

/** The table of `text`; none (empty header and rows) when it holds no record. */
export function csvTable(text: string): CsvTable {
  const parsed = Papa.parse<Record<string, unknown>>(text, { header: true, skipEmptyLines: true });
  const records = parsed.data;
  if (records.length === 0) return { header: [], rows: [] };
  const header = parsed.meta.fields?.length ? parsed.meta.fields : Object.keys(records[0] ?? {});
  const cell = (value: unknown): string => (value === undefined || value === null ? '' : String(value));
  return { header, rows: records.map((record) => header.map((field) => cell(record[field]))) };
}
