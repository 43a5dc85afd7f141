// The CSV and workbook readers run in workers loaded from the program's own
// assets, so a large file never holds the page up; each batch the reader has
// parsed is handed on as it arrives. Where no worker can be made (the unit
// tests' DOM), the same reader runs on the page.
import type { CsvSink } from './csvRows';
import type { SheetSink } from './workbookRows';
import type { ReaderEvent } from './readerWorker';

/** A read in progress: settles once everything was handed on, or with the reader's error. */
export interface Reading {
  done: Promise<void>;
  /** Stops the read; nothing more reaches the sink. */
  cancel(): void;
}

function read<Input>(spawn: () => Worker, input: Input, take: (event: ReaderEvent) => void, here: () => Promise<void>): Reading {
  // On the page the read runs in one go; the caller drops what arrives for a preview it left.
  if (typeof Worker === 'undefined') return { done: here(), cancel: () => undefined };
  const worker = spawn();
  let settle: { resolve(): void; reject(error: Error): void } | null = null;
  const done = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  const end = (): void => {
    settle = null;
    worker.terminate();
  };
  worker.onmessage = (message: MessageEvent<ReaderEvent>) => {
    const event = message.data;
    const pending = settle;
    if (!pending) return;
    if (event.type === 'done') {
      end();
      pending.resolve();
    } else if (event.type === 'error') {
      end();
      pending.reject(new Error(event.message));
    } else take(event);
  };
  worker.onerror = (error: ErrorEvent) => {
    const pending = settle;
    end();
    pending?.reject(new Error(error.message || '读取文件失败'));
  };
  worker.postMessage(input);
  return { done, cancel: end };
}

/** Reads a CSV text off the page's thread. */
export function readCsvOffThread(text: string, sink: CsvSink): Reading {
  return read(
    () => new Worker(new URL('./csvReader.worker.ts', import.meta.url), { type: 'module' }),
    text,
    (event) => {
      if (event.type === 'header') sink.header(event.names);
      else if (event.type === 'rows') sink.rows(event.batch);
    },
    async () => (await import('./csvRows')).readCsv(text, sink),
  );
}

/** Reads a workbook off the page's thread. */
export function readWorkbookOffThread(bytes: Uint8Array, sink: SheetSink): Reading {
  return read(
    () => new Worker(new URL('./workbookReader.worker.ts', import.meta.url), { type: 'module' }),
    bytes,
    (event) => {
      if (event.type === 'sheet') sink.sheet(event.sheet);
    },
    async () => (await import('./workbookRows')).readWorkbook(bytes, sink),
  );
}
