// The CSV and workbook readers run in workers loaded from the program's own
// assets, so a large file never holds the page up; each batch the reader has
// parsed is handed on as it arrives. A worker that finished its read waits for the
// next one; a read that is left ends its worker. Where no worker can be made (the
// unit tests' DOM), the same reader runs on the page.
import type { CsvSink } from './csvRows';
import type { ReaderEvent } from './readerWorker';
import type { SheetSink } from './workbookRows';

/** A read in progress: settles once everything was handed on, or with the reader's error. */
export interface Reading {
  done: Promise<void>;
  /** Stops the read; nothing more reaches the sink. */
  cancel(): void;
}

/** One idle worker per reader, kept for the next file. */
class WorkerPool {
  private idle: Worker | null = null;

  constructor(private readonly spawn: () => Worker) {}

  take(): Worker {
    const worker = this.idle ?? this.spawn();
    this.idle = null;
    return worker;
  }

  give(worker: Worker): void {
    if (this.idle) worker.terminate();
    else this.idle = worker;
  }
}

function read(pool: WorkerPool, input: unknown, transfer: Transferable[], take: (event: ReaderEvent) => void, here: () => Promise<void>): Reading {
  // On the page the read runs in one go; the caller drops what arrives for a preview it left.
  if (typeof Worker === 'undefined') return { done: here(), cancel: () => undefined };
  const worker = pool.take();
  let settle: { resolve(): void; reject(error: Error): void } | null = null;
  const done = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  const finish = (): { resolve(): void; reject(error: Error): void } | null => {
    const pending = settle;
    settle = null;
    worker.onmessage = null;
    worker.onerror = null;
    return pending;
  };
  worker.onmessage = (message: MessageEvent<ReaderEvent>) => {
    const event = message.data;
    if (event.type === 'done') {
      finish()?.resolve();
      pool.give(worker);
    } else if (event.type === 'error') {
      finish()?.reject(new Error(event.message));
      pool.give(worker);
    } else if (settle) take(event);
  };
  worker.onerror = (error: ErrorEvent) => {
    finish()?.reject(new Error(error.message || '读取文件失败'));
    worker.terminate();
  };
  worker.postMessage(input, transfer);
  return {
    done,
    cancel: () => {
      if (!finish()) return;
      // Still parsing the file the user left.
      worker.terminate();
    },
  };
}

const csvWorkers = new WorkerPool(() => new Worker(new URL('./csvReader.worker.ts', import.meta.url), { type: 'module' }));
const workbookWorkers = new WorkerPool(() => new Worker(new URL('./workbookReader.worker.ts', import.meta.url), { type: 'module' }));

/** Reads a CSV off the page's thread: its text, or its bytes (UTF-8, decoded there; a copy is handed over). */
export function readCsvOffThread(content: string | Uint8Array, sink: CsvSink): Reading {
  const input = typeof content === 'string' ? content : content.slice();
  return read(
    csvWorkers,
    input,
    typeof input === 'string' ? [] : [input.buffer],
    (event) => {
      if (event.type === 'header') sink.header(event.names);
      else if (event.type === 'rows') sink.rows(event.batch);
    },
    async () => (await import('./csvRows')).readCsv(content, sink),
  );
}

/** Reads a workbook off the page's thread (a copy of the bytes is handed over). */
export function readWorkbookOffThread(bytes: Uint8Array, sink: SheetSink): Reading {
  const input = bytes.slice();
  return read(
    workbookWorkers,
    input,
    [input.buffer],
    (event) => {
      if (event.type === 'sheet') sink.sheet(event.sheet);
    },
    async () => (await import('./workbookRows')).readWorkbook(bytes, sink),
  );
}
