// The workbook reader's worker: reads the bytes it is sent and posts each sheet.
import { readWorkbook } from './workbookRows';
import { serveReads } from './readerWorker';

serveReads<Uint8Array>((bytes, post) => readWorkbook(bytes, { sheet: (sheet) => post({ type: 'sheet', sheet }) }));
