// Figures of the page's HTTP facility in the real shell, called through the page
// binding as the front end calls it: throughput of a 100 MB body and per-event latency
// of a paced event stream, each beside the page's own fetch of the same server.
// Latencies are wall-clock differences between two processes, so they resolve to 1 ms;
// the mean is printed beside the percentiles for that reason. Prints; asserts nothing.
//
//   vite-node e2e/bench-http.ts [--events N] [--interval MS] [--megabytes N]
import { bindingsScript } from './support/bindings';
import { startShell } from './support/shell';
// @ts-expect-error the benchmark server is a plain script without types
import { startBenchServer } from '../../tools/bench_http/server.mjs';

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}

const events = option('events', 10000);
const interval = option('interval', 1);
const megabytes = option('megabytes', 100);

function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] as number;
}

// Reads the stream at `url` with `fetcher` and answers arrival minus send time per event.
const latencyScript = `
  const fetcher = args[1] === 'binding' ? window.__ipcUnderTest.http.fetch : window.fetch.bind(window);
  const response = await fetcher(args[0]);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const delays = [];
  let buffer = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const arrived = Date.now();
    buffer += decoder.decode(value, { stream: true });
    let cut;
    while ((cut = buffer.indexOf('\\n\\n')) >= 0) {
      const line = buffer.slice(6, cut);
      buffer = buffer.slice(cut + 2);
      delays.push(arrived - JSON.parse(line).t);
    }
  }
  return delays;`;

const server = (await startBenchServer()) as { origin: string; close(): Promise<void> };
const shell = await startShell();
try {
  await shell.driver.setTimeouts({ script: 600_000 });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the page');
  await shell.driver.executeSync(bindingsScript());

  const bytes = megabytes * 1_000_000;
  const throughputScript = `
    const fetcher = args[1] === 'binding' ? window.__ipcUnderTest.http.fetch : window.fetch.bind(window);
    const started = performance.now();
    const response = await fetcher(args[0]);
    const reader = response.body.getReader();
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
    }
    return { bytes: total, ms: performance.now() - started };`;
  const rates: Record<string, number> = {};
  for (const fetcher of ['binding', 'page'] as const) {
    const run = await shell.driver.value<{ bytes: number; ms: number }>(throughputScript, [
      `${server.origin}/bytes?n=${bytes}`,
      fetcher,
    ]);
    const rate = run.bytes / 1e6 / (run.ms / 1000);
    rates[fetcher] = rate;
    const label = fetcher === 'binding' ? 'through the facility' : "through the page's own fetch";
    console.log(`body of ${(run.bytes / 1e6).toFixed(0)} MB ${label}: ${rate.toFixed(1)} MB/s (${run.ms.toFixed(0)} ms)`);
  }
  console.log(`facility against the page's own fetch: ${((rates.binding ?? NaN) / (rates.page ?? NaN)).toFixed(2)}x`);

  const url = `${server.origin}/events?count=${events}&interval=${interval}&size=200`;
  const figures: Record<string, number> = {};
  for (const fetcher of ['binding', 'page'] as const) {
    const delays = (await shell.driver.value<number[]>(latencyScript, [url, fetcher])).sort((a, b) => a - b);
    const [p50, p95, p99] = [50, 95, 99].map((p) => percentile(delays, p)) as [number, number, number];
    const mean = delays.reduce((sum, d) => sum + d, 0) / Math.max(1, delays.length);
    figures[fetcher] = mean;
    const label = fetcher === 'binding' ? "the facility's binding" : "the page's own fetch";
    console.log(
      `${delays.length} events, one every ${interval} ms, through ${label}: mean ${mean.toFixed(3)} ms, median ${p50.toFixed(0)} ms, p95 ${p95.toFixed(0)} ms, p99 ${p99.toFixed(0)} ms`,
    );
  }
  console.log(`added mean latency per event: ${((figures.binding ?? NaN) - (figures.page ?? NaN)).toFixed(3)} ms`);
} finally {
  await shell.stop();
  await server.close();
}
