// The sheets of a workbook (.xlsx or .xls) as rows of cells. This module carries
// the spreadsheet reader, so it loads the first time a workbook is shown.
import { read, utils } from '@e965/xlsx';

export interface SheetRows {
  name: string;
  /** Every row of the sheet as its cells, the first row included. */
  rows: unknown[][];
}

/** Where the reader hands each sheet, in the workbook's order, as soon as it is read. */
export interface SheetSink {
  sheet(sheet: SheetRows): void;
}

/** Reads the workbook and hands its sheets on one by one. */
export function readWorkbook(bytes: Uint8Array, sink: SheetSink): void {
  const workbook = read(bytes, { type: 'array' });
  for (const name of workbook.SheetNames) {
    const sheet = workbook.Sheets[name];
    sink.sheet({ name, rows: sheet ? utils.sheet_to_json<unknown[]>(sheet, { header: 1, defval: '' }) : [] });
  }
}

/** Every sheet in the workbook's order. */
export function workbookSheets(bytes: Uint8Array): SheetRows[] {
  const sheets: SheetRows[] = [];
  readWorkbook(bytes, { sheet: (sheet) => void sheets.push(sheet) });
  return sheets;
}
