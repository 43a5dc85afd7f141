// Event stream throughput: the stand-in engine writes "[burst N P]" (N part updates over
// P text parts of one message, back to back) to the harness page in Debian's chromium,
// through the shell's HTTP facility as the page tests run it. At three sizes 10x apart,
// the events per second into the stores beside the stream parser and decoder alone on the
// same stream (alternating rounds); the ratio of the two should not grow with the size.
// Prints figures; asserts nothing.
//   npm run bench:event-stream -- [--rounds R]
import { loadavg } from 'node:os';
import { launchEngineClient, type EngineClient } from '../tests/page/harness/engineClient';

declare const window: Window & { __engineClient: EngineClient };

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value) || value < 1) throw new Error(`--${name} needs a whole number above 0`);
  return value;
}

const SIZES = [200, 2_000, 20_000];
const UPDATES_PER_PART = 10;
const rounds = option('rounds', 2);
const folder = '/tmp/bench';
const rate = (counted: number, spanMs: number): number => (spanMs > 0 ? (counted / spanMs) * 1000 : Infinity);
const k = (perSecond: number): string => `${(perSecond / 1000).toFixed(0)}k/s`;

interface StoreRun {
  counted: number;
  spanMs: number;
  wrong: number;
  renderMs: number;
  rendered: number;
}

const h = await launchEngineClient();
try {
  await h.page.evaluate((url) => window.__engineClient.connect(url), h.engine.url);
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const rows: Array<{ parts: number; stores: number; parser: number; run: StoreRun }> = [];
  for (const parts of SIZES) {
    const events = parts * UPDATES_PER_PART;
    let best: StoreRun | null = null;
    let parserBest = 0;
    for (let round = 0; round < rounds; round++) {
      const run = await h.page.evaluate(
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
          await ec.sendText(created.id, `[burst ${n} ${p}]`, dir);
          await idle;
          ec.event.setOnMessageCallback(null);
          const answer = ec.message.getMessages(created.id).find((e) => e.info.role === 'assistant');
          const texts = (answer?.parts ?? []).map((part) => String(part.text));
          let wrong = Math.abs(texts.length - p);
          for (let j = 0; j < Math.min(texts.length, p); j += 1) if (texts[j] !== `burst part ${j} update ${n / p}`) wrong += 1;
          const renderMs = await ec.renderTime(created.id);
          const rendered = document.querySelectorAll('#list li.part').length;
          await ec.show('');
          ec.message.clearSession(created.id);
          return { counted, spanMs: last - first, wrong, renderMs, rendered };
        },
        [events, parts, folder] as const,
      );
      if (!best || rate(run.counted, run.spanMs) > rate(best.counted, best.spanMs)) best = run;

      // The same burst read by the parser alone, with the stores' stream closed meanwhile.
      const alone = await h.page.evaluate(
        async ([url, n, p, dir]) => {
          const ec = window.__engineClient;
          ec.event.disconnect();
          const created = (await ec.sessionApi.createLocalSessions(dir))!;
          const result = await ec.parserOnly(url, created.id, 'burst part ', () => ec.sendText(created.id, `[burst ${n} ${p}]`, dir));
          await ec.connect(url);
          return result;
        },
        [h.engine.url, events, parts, folder] as const,
      );
      parserBest = Math.max(parserBest, rate(alone.counted, alone.spanMs));
    }
    rows.push({ parts, stores: rate(best!.counted, best!.spanMs), parser: parserBest, run: best! });
  }

  console.log(`Event stream into the stores (best of ${rounds} alternating rounds; target at least 100k/s at every size, ratio to the parser within 2x from the smallest size to the largest):`);
  for (const { parts, stores, parser, run } of rows) {
    console.log(
      `  ${String(parts * UPDATES_PER_PART).padStart(7)} events over ${String(parts).padStart(6)} parts: stores ${k(stores)}, parser alone ${k(parser)},` +
        ` stores/parser ${(stores / parser).toFixed(2)}; lost ${parts * UPDATES_PER_PART - run.counted}, wrong final parts ${run.wrong};` +
        ` list of ${run.rendered} parts mounted and painted in ${run.renderMs.toFixed(1)} ms`,
    );
  }
  const ratios = rows.map((r) => r.stores / r.parser);
  console.log(`  ratio at ${SIZES.at(-1)} parts against ${SIZES[0]} parts: ${(ratios[0]! / ratios.at(-1)!).toFixed(2)}x`);
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await h.close();
}
