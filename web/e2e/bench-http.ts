// Figures of the page's HTTP facility in the real shell, called through the page
// binding as the front end calls it: throughput of bodies of 10 MB, 100 MB and 1 GB and
// per-event latency of a paced event stream, each beside the page's own fetch of the same
// server. Throughput runs a warm pass of each side per size, then rounds in which the side
// that goes first alternates; it prints the median and the fastest of each side and the mean
// size of one read. Latencies are wall-clock differences between two processes, so they
// resolve to 1 ms; the mean is printed beside the percentiles for that reason. Prints;
// asserts nothing.
//
//   vite-node e2e/bench-http.ts [--events N] [--interval MS] [--sizes MB,MB,...] [--rounds N]
import { loadavg } from 'node:os';
import { counted, sized } from '../test-support/benchSize';
import { bindingsScript, startShell } from './support';
// @ts-expect-error the benchmark server is a plain script without types
import { startBenchServer } from '../../tools/bench_http/server.mjs';

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}

function listOption(name: string, fallback: number[]): number[] {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? (process.argv[at + 1] ?? '').split(',').map(Number) : fallback;
}

const events = option('events', counted(10000, 100));
const interval = option('interval', 1);
const sizes = listOption('sizes', sized([10, 100, 1000], [1]));
const rounds = option('rounds', counted(5, 1));
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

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

  console.log(`load average at start: ${load()}`);
  const throughputScript = `
    const fetcher = args[1] === 'binding' ? window.__ipcUnderTest.http.fetch : window.fetch.bind(window);
    const started = performance.now();
    const response = await fetcher(args[0]);
    const reader = response.body.getReader();
    let total = 0;
    let reads = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      reads++;
    }
    return { bytes: total, ms: performance.now() - started, reads };`;
  type Run = { bytes: number; ms: number; reads: number };
  const sides = ['binding', 'page'] as const;
  const once = (url: string, side: (typeof sides)[number]) => shell.driver.value<Run>(throughputScript, [url, side]);
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
  for (const megabytes of sizes) {
    const url = `${server.origin}/bytes?n=${megabytes * 1_000_000}`;
    for (const side of sides) await once(url, side);
    const runs: Record<(typeof sides)[number], Run[]> = { binding: [], page: [] };
    for (let round = 0; round < rounds; round++) {
      for (const side of round % 2 === 0 ? sides : [...sides].reverse()) runs[side].push(await once(url, side));
    }
    const figures = Object.fromEntries(
      sides.map((side) => {
        const times = runs[side].map((run) => run.ms);
        const read = runs[side].reduce((sum, run) => sum + run.bytes / Math.max(1, run.reads), 0) / runs[side].length;
        return [side, { median: median(times), min: Math.min(...times), read }];
      }),
    ) as Record<(typeof sides)[number], { median: number; min: number; read: number }>;
    const rate = (ms: number) => (megabytes / (ms / 1000)).toFixed(0);
    const line = (label: string, f: { median: number; min: number; read: number }) =>
      `${label} median ${f.median.toFixed(0)} ms (${rate(f.median)} MB/s), fastest ${f.min.toFixed(0)} ms (${rate(f.min)} MB/s), ${(f.read / 1024).toFixed(0)} KiB a read`;
    console.log(`body of ${megabytes} MB, ${rounds} rounds each after a warm pass, the first side alternating:`);
    console.log(`  ${line('through the facility:', figures.binding)}`);
    console.log(`  ${line("through the page's own fetch:", figures.page)}`);
    console.log(
      `  facility against the page's own fetch: ${(figures.page.median / figures.binding.median).toFixed(2)}x at the median, ${(figures.page.min / figures.binding.min).toFixed(2)}x at the fastest`,
    );
  }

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
  console.log(`load average at end: ${load()}`);
} finally {
  await shell.stop();
  await server.close();
}
