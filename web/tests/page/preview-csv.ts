// Benchmark page: the file preview alone in a panel of the workspace's width, given
// a CSV's bytes as a remote file's are given, with the figures of one read taken in
// the page: when the first rows were painted, when all were in, and the main-thread
// tasks over 50 ms meanwhile. Its anchor is the CSV library reading the same bytes
// on the page's own thread. The bytes are made in the page, so no transport of the
// test back end is measured.
import Papa from 'papaparse';
import { createApp, h, ref } from 'vue';
import FilePreview from '../../src/components/workspace/preview/FilePreview.vue';
import kit from '../../src/kit';

const preview = ref<InstanceType<typeof FilePreview> | null>(null);
createApp({ render: () => h(FilePreview, { ref: preview, mode: 'remote' }) })
  .use(kit)
  .mount('#preview');

export interface ReadFigures {
  /** Milliseconds from the call to the first rows painted (the anchor: to the parsed table). */
  first: number;
  /** Milliseconds until every row was in. */
  all: number;
  /** Main-thread tasks of more than 50 ms while it read. */
  longTasks: number[];
}

const painted = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

/** Runs `read` while the browser notes the long tasks; they are reported a little after they end. */
async function withLongTasks(read: () => Promise<Omit<ReadFigures, 'longTasks'>>): Promise<ReadFigures> {
  const longTasks: number[] = [];
  const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration)));
  observer.observe({ type: 'longtask' });
  const figures = await read();
  await new Promise((r) => setTimeout(r, 200));
  observer.disconnect();
  return { ...figures, longTasks };
}

let file = new Uint8Array(0);

export const csvBench = {
  /** Makes a table of about `bytes` bytes, five columns of numbers and Chinese text; answers its size. */
  make(bytes: number): number {
    const lines = ['编号,名称,数量,单价,备注'];
    let size = 0;
    for (let i = 0; size < bytes; i++) {
      const line = `${i},商品 ${i},${i % 97},${(i * 1.5).toFixed(2)},第 ${i} 行的说明文字`;
      lines.push(line);
      size += line.length * 1.6;
    }
    file = new TextEncoder().encode(`${lines.join('\n')}\n`);
    return file.byteLength;
  },
  /** Previews the table as the workspace panel previews a downloaded file. */
  preview: (): Promise<ReadFigures> =>
    withLongTasks(async () => {
      preview.value!.resetPreview();
      await painted();
      const start = performance.now();
      let first = 0;
      const drawn = new Promise<void>((done) => {
        const watcher = new MutationObserver(() => {
          if (!document.querySelector('.file-preview-csv tbody tr')) return;
          watcher.disconnect();
          void painted().then(() => {
            first = performance.now() - start;
            done();
          });
        });
        watcher.observe(document.body, { subtree: true, childList: true });
      });
      await preview.value!.previewFileFromBlob('/bench/rows.csv', 'rows.csv', file);
      const all = performance.now() - start;
      await drawn;
      return { first, all };
    }),
  /** The same bytes decoded and parsed whole by the CSV library on this thread. */
  anchor: (): Promise<ReadFigures> =>
    withLongTasks(async () => {
      await painted();
      const start = performance.now();
      const rows = Papa.parse<Record<string, unknown>>(new TextDecoder().decode(file), { header: true, skipEmptyLines: true }).data.length;
      if (rows === 0) throw new Error('no rows');
      const all = performance.now() - start;
      return { first: all, all };
    }),
};

export type CsvBench = typeof csvBench;
(window as unknown as { __csvBench: CsvBench }).__csvBench = csvBench;
