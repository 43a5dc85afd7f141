// The CSV reader's worker: parses the text (or UTF-8 bytes) it is sent and posts the rows in batches.
import { readCsv } from './csvRows';
import { serveReads } from './readerWorker';

serveReads<string | Uint8Array>((content, post) =>
  readCsv(content, {
    header: (names) => post({ type: 'header', names }),
    rows: (batch) => post({ type: 'rows', batch }),
  }),
);
