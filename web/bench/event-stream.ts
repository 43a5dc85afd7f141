// Event stream throughput: the stand-in engine writes "[burst N P]" (N part updates over
// P text parts of one message, back to back) to the harness page in Debian's chromium,
// through the shell's HTTP facility as the page tests run it. At three sizes 10x apart,
// the events per second into the stores beside the stream parser and decoder alone on the
// same stream (alternating rounds); the ratio of the two should not grow with the size.
// Two rates each: over the span from the first counted event to the last (bounded by how
// fast the harness's transport delivers the stream), and over the main thread's time
// spent handling the stream's chunks alone (from a read's answer to the next read), which
// is what the stores cost. A warm-up burst comes first (its figure printed apart), so the smallest size is
// not the one that compiles the code paths. Prints figures; asserts nothing.
//   npm run bench:event-stream -- [--rounds R]
import { loadavg } from 'node:os';
import { counted, sized } from '../test-support/benchSize';
import { launchEngineClient, type EngineClient } from '../tests/page/harness/engineClient';

declare const window: Window & { __engineClient: EngineClient; __handling: { ms: number; counting: boolean } };

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value) || value < 1) throw new Error(`--${name} needs a whole number above 0`);
  return value;
}

const SIZES = sized([200, 2_000, 20_000]);
const UPDATES_PER_PART = 10;
const rounds = option('rounds', counted(2, 1));
const folder = '/tmp/bench';
const rate = (counted: number, spanMs: number): number => (spanMs > 0 ? (counted / spanMs) * 1000 : Infinity);
const k = (perSecond: number): string => `${(perSecond / 1000).toFixed(0)}k/s`;

interface StoreRun {
  counted: number;
  spanMs: number;
  /** Main-thread time between each chunk's arrival and the next read of the stream. */
  handlingMs: number;
  wrong: number;
  renderMs: number;
  rendered: number;
}

const h = await launchEngineClient();
try {
  // The handling time of every stream the page reads, summed while counting.
  await h.page.evaluate(() => {
    const handling = { ms: 0, counting: false };
    window.__handling = handling;
    const read = ReadableStreamDefaultReader.prototype.read;
    const answered = new WeakMap<object, number>();
    ReadableStreamDefaultReader.prototype.read = async function (this: ReadableStreamDefaultReader<unknown>) {
      const at = answered.get(this);
      if (at !== undefined && handling.counting) handling.ms += performance.now() - at;
      const result = await read.call(this);
      answered.set(this, performance.now());
      return result;
    } as typeof read;
  });
  await h.page.evaluate((url) => window.__engineClient.connect(url), h.engine.url);
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const rows: Array<{ parts: number; stores: number; parser: number; storesHandling: number; parserHandling: number; run: StoreRun }> = [];
  const burst = (parts: number) =>
    h.page.evaluate(
        async ([n, p, dir]) => {
          const ec = window.__engineClient;
          const created = (await ec.sessionApi.createLocalSessions(dir))!;
          let counted = 0;
          let first = 0;
          let last = 0;
          ec.event.setOnMessageCallback((props) => {
            const part = props.part as { text?: unknown } | undefined;
            if (typeof part?.text !== 'string' || !part.text.startsWith('burst part ')) return;
            last = performance.now();
            if (counted === 0) first = last;
            counted += 1;
          });
          const idle = ec.idleAfter(created.id);
          window.__handling.ms = 0;
          window.__handling.counting = true;
          await ec.sendText(created.id, `[burst ${n} ${p}]`, dir);
          await idle;
          window.__handling.counting = false;
          const handlingMs = window.__handling.ms;
          ec.event.setOnMessageCallback(null);
          const answer = ec.message.getMessages(created.id).find((e) => e.info.role === 'assistant');
          const texts = (answer?.parts ?? []).map((part) => String(part.text));
          let wrong = Math.abs(texts.length - p);
          for (let j = 0; j < Math.min(texts.length, p); j += 1) if (texts[j] !== `burst part ${j} update ${n / p}`) wrong += 1;
          const renderMs = await ec.renderTime(created.id);
          const rendered = document.querySelectorAll('#list li.part').length;
          await ec.show('');
          ec.message.clearSession(created.id);
          return { counted, spanMs: last - first, handlingMs, wrong, renderMs, rendered };
        },
        [parts * UPDATES_PER_PART, parts, folder] as const,
      );
  // The page of a long run has handled many events before: its hot paths are compiled by
  // then. The first burst, of the middle size, is that warm-up; its figure is printed apart.
  const cold = await burst(SIZES[1] ?? SIZES[0]!);
  for (const parts of SIZES) {
    let best: StoreRun | null = null;
    let parserBest = 0;
    let parserHandling = 0;
    let storesHandling = 0;
    for (let round = 0; round < rounds; round++) {
      const run = await burst(parts);
      storesHandling = Math.max(storesHandling, rate(run.counted, run.handlingMs));
      if (!best || rate(run.counted, run.spanMs) > rate(best.counted, best.spanMs)) best = run;

      // The same burst read by the parser alone, with the stores' stream closed meanwhile.
      const alone = await h.page.evaluate(
        async ([url, n, p, dir]) => {
          const ec = window.__engineClient;
          ec.event.disconnect();
          const created = (await ec.sessionApi.createLocalSessions(dir))!;
          window.__handling.ms = 0;
          window.__handling.counting = true;
          const result = await ec.parserOnly(url, created.id, 'burst part ', () => ec.sendText(created.id, `[burst ${n} ${p}]`, dir));
          window.__handling.counting = false;
          const handlingMs = window.__handling.ms;
          await ec.connect(url);
          return { ...result, handlingMs };
        },
        [h.engine.url, parts * UPDATES_PER_PART, parts, folder] as const,
      );
      parserBest = Math.max(parserBest, rate(alone.counted, alone.spanMs));
      parserHandling = Math.max(parserHandling, rate(alone.counted, alone.handlingMs));
    }
    rows.push({ parts, stores: rate(best!.counted, best!.spanMs), parser: parserBest, storesHandling, parserHandling, run: best! });
  }

  console.log(
    `Warm-up, the page's first burst: ${cold.counted} events over ${SIZES[1] ?? SIZES[0]} parts, handling time ${k(rate(cold.counted, cold.handlingMs))},` +
      ` first to last event ${k(rate(cold.counted, cold.spanMs))}`,
  );
  console.log(`Event stream into the stores (best of ${rounds} alternating rounds after the warm-up; target at least 100k/s at every size, ratio to the parser within 2x from the smallest size to the largest):`);
  for (const { parts, stores, parser, storesHandling, parserHandling, run } of rows) {
    console.log(
      `  ${String(parts * UPDATES_PER_PART).padStart(7)} events over ${String(parts).padStart(6)} parts:` +
        ` handling time: stores ${k(storesHandling)}, parser alone ${k(parserHandling)}, stores/parser ${(storesHandling / parserHandling).toFixed(2)};` +
        ` first to last event: stores ${k(stores)}, parser alone ${k(parser)}, stores/parser ${(stores / parser).toFixed(2)};` +
        ` lost ${parts * UPDATES_PER_PART - run.counted}, wrong final parts ${run.wrong}; list of ${run.rendered} parts mounted and painted in ${run.renderMs.toFixed(1)} ms`,
    );
  }
  const spread = (ratios: number[]): string => `${(Math.max(...ratios) / Math.min(...ratios)).toFixed(2)}x`;
  console.log(
    `  spread of the stores/parser ratio over the three sizes: handling time ${spread(rows.map((r) => r.storesHandling / r.parserHandling))},` +
      ` first to last event ${spread(rows.map((r) => r.stores / r.parser))}`,
  );
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await h.close();
}
