// The sheets of a workbook (.xlsx or .xls) as rows of cells. This module carries
// the spreadsheet reader, so it loads the first time a workbook is shown.
import { read, utils } from '@e965/xlsx';

export interface SheetRows {
  name: string;
  /** Every row of the sheet as its cells, the first row included. */
  rows: unknown[][];
}

/** Every sheet in the workbook's order. */
export function workbookSheets(bytes: Uint8Array): SheetRows[] {
  const workbook = read(bytes, { type: 'array' });
  return workbook.SheetNames.map((name) => {
    const sheet = workbook.Sheets[name];
    const rows = sheet ? utils.sheet_to_json<unknown[]>(sheet, { header: 1, defval: '' }) : [];
    return { name, rows };
  });
}
