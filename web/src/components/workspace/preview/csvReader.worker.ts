// The CSV reader's worker: parses the text it is sent and posts the rows in batches.
import { readCsv } from './csvRows';
import { serveReads } from './readerWorker';

serveReads<string>((text, post) =>
  readCsv(text, {
    header: (names) => post({ type: 'header', names }),
    rows: (batch) => post({ type: 'rows', batch }),
  }),
);
