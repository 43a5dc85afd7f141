// A streamed answer in the shipped web view: the conversation view's test page (the real view and
// stores) framed in the release shell's own web view, an answer of 10,000 and 100,000 characters
// streamed 25 characters a token, beside the floor in the same view: a bare page drawing the same
// Markdown with the libraries alone, each finished block appended once and only the growing block
// rendered again per token; of the longer answer the last 10,000 characters' tokens are measured.
// Rounds alternate the view and the floor.
//
// The web view's clock counts whole milliseconds, and it paints a frame in a task of its own after
// the frame's callbacks and layout, so the page cannot time a token's work itself. Per token the
// figure is the web process's main-thread processor time (the kernel's count in nanoseconds, read
// here as the page marks each token's start, once the frame before has been painted): the
// update, its frame's callbacks, style, layout and paint. Printed: p50, p95 and the longest
// token, the tokens over 50 ms, and the tasks over 50 ms as the page saw them (the web view reports
// none itself: a timer of the page every 10 ms notes each time it was held up longer); the ratio is the median of the rounds' ratios of the p95s, with the least. Prints;
// asserts nothing; fails when a side measured nothing.
//
//   vite-node e2e/bench-stream.ts [--rounds R] [--sizes 10000,100000]   (scripts/bench-conversation sets up a display)
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { loadavg } from 'node:os';
import { extname, join } from 'node:path';
import { buildTestPage } from '../tests/page/harness/testPages';
import type { StreamFigures } from '../tests/page/conversation-render';
import { reply } from '../test-support/benchReplies';
import { counted, sized } from '../test-support/benchSize';
import { childrenOf, startShell } from './support';

const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : counted(5, 1);
if (!Number.isInteger(ROUNDS) || ROUNDS < 1) throw new Error('--rounds needs a whole number above 0');
const sizesAt = process.argv.indexOf('--sizes');
const SIZES = sizesAt > 0 ? (process.argv[sizesAt + 1] ?? '').split(',').map(Number) : sized([10_000, 100_000], [1_000]);
if (!SIZES.every((n) => Number.isInteger(n) && n > 0)) throw new Error('--sizes takes characters, comma-separated');
const TOKEN_CHARS = 25;
/**
 * The characters at the end of an answer whose tokens are measured: a longer answer's first
 * part is streamed in larger steps. A token costs the web view a repaint of the window (more than
 * the Markdown's work), and 4,000 such tokens a round would hold the 100,000-character case for
 * the best part of an hour; its last 400 tokens are those drawn beside the most text.
 */
const MEASURED_CHARS = 10_000;
/** A side's figures of one stream: the kernel's count of the main thread per token, and the page's own. */
interface Sided {
  cpu: { p50: number; p95: number; max: number; over50: number };
  page: StreamFigures;
}
const quantile = (values: number[], q: number): number => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))] ?? NaN;
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const ms = (value: number): string => `${value.toFixed(1)} ms`;
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');

// The test page, with a bridge that refuses every call in place of the shell's (which the shell
// gives its own pages only): the view calls none while it streams.
const REFUSING_BRIDGE = `<script>
  window.__TARNWICK_IPC__ = {
    windowLabel: 'main',
    invoke: async () => { throw new Error('no shell commands on this page'); },
    listen: async () => () => {},
    emit: async () => {},
    emitTo: async () => {},
  };
</script>`;
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };
const folder = await buildTestPage('conversation-render');
// Each stream reports its figures by posting them here once it ends: a driver call that waited
// for a whole stream of the longest answer outlasts the HTTP client's time limit, and asking the
// page again and again would run a script in it between the tokens measured.
const results = new Map<string, (body: string) => void>();
/** Per stream, the web processes' main-thread processor time at each of its marks, in nanoseconds. */
const marks = new Map<string, number[]>();
let webProcesses: number[] = [];
const mainThreadNs = (): number => webProcesses.reduce((sum, pid) => sum + Number(readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ')[0]), 0);
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
  if (req.method === 'POST' && path.startsWith('/mark/')) {
    marks.get(path.slice('/mark/'.length))?.push(mainThreadNs());
    res.writeHead(204).end();
    return;
  }
  if (req.method === 'POST' && path.startsWith('/result/')) {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (body += chunk));
    req.on('end', () => {
      results.get(path.slice('/result/'.length))?.(body);
      res.writeHead(204).end();
    });
    return;
  }
  const file = join(folder, path);
  if (!file.startsWith(folder) || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  const type = TYPES[extname(file)] ?? 'application/octet-stream';
  const body = type === 'text/html' ? readFileSync(file, 'utf8').replace('<head>', `<head>${REFUSING_BRIDGE}`) : readFileSync(file);
  res.writeHead(200, { 'content-type': type }).end(body);
});
server.requestTimeout = 0;
server.headersTimeout = 0;
await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
const pageUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/tests/page/conversation-render.html`;

// Starts a stream in the page and leaves it running; its figures, or its failure, are posted.
const STREAM = `
  const [side, answer, tokenChars, id, measuredFrom] = args;
  window.__tokenMark = () => fetch('/mark/' + id, { method: 'POST' }).then(() => undefined);
  const post = (outcome) => fetch('/result/' + id, { method: 'POST', body: JSON.stringify(outcome) });
  window.__conversation[side](answer, tokenChars, measuredFrom).then(
    (value) => post({ ok: true, value }),
    (error) => post({ ok: false, error: String(error?.stack ?? error) }),
  );
  return null;`;
let streams = 0;

const shell = await startShell();
try {
  await shell.driver.setTimeouts({ script: 900_000 });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the app page');
  // The shell keeps its window on its own pages: the test page is framed over the whole window,
  // the app's own page hidden beneath it, so that only the frame is drawn.
  await shell.driver.executeSync(
    `document.querySelector('#app').style.display = 'none';
     const frame = document.createElement('iframe');
     frame.id = 'bench-frame';
     frame.onload = () => (window.__benchFrameLoaded = true);
     frame.src = arguments[0];
     frame.style.cssText = 'position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0; z-index: 2147483647; background: #fff;';
     document.body.appendChild(frame);
     return null;`,
    [pageUrl],
  );
  await shell.waitFor('window.__benchFrameLoaded === true', 'the framed test page to load');
  await shell.driver.switchToFrame(await shell.driver.findElement('#bench-frame'));
  await shell.waitFor('window.__conversation !== undefined', 'the conversation test page');
  webProcesses = childrenOf(shell.pid).filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces');
  if (webProcesses.length === 0) throw new Error('the shell has no web process to read');
  const stream = async (side: 'stream' | 'floorStream', answer: string): Promise<Sided> => {
    const id = String(++streams);
    const posted = new Promise<string>((resolve) => results.set(id, resolve));
    marks.set(id, []);
    await shell.driver.value(STREAM, [side, answer, TOKEN_CHARS, id, Math.max(0, answer.length - MEASURED_CHARS)]);
    const outcome = JSON.parse(await posted) as { ok: true; value: StreamFigures } | { ok: false; error: string };
    const at = marks.get(id)!;
    results.delete(id);
    marks.delete(id);
    if (!outcome.ok) throw new Error(`the page's ${side} failed: ${outcome.error}`);
    const tokens = at.slice(1).map((ns, i) => (ns - at[i]!) / 1e6);
    if (tokens.length !== outcome.value.tokens || tokens.length === 0 || !tokens.every((ms) => ms > 0)) {
      throw new Error(`${side}: ${tokens.length} tokens read for ${outcome.value.tokens} streamed`);
    }
    return { page: outcome.value, cpu: { p50: quantile(tokens, 0.5), p95: quantile(tokens, 0.95), max: Math.max(...tokens), over50: tokens.filter((ms) => ms > 50).length } };
  };
  // Warm-up: the first stream compiles the code paths and loads the fonts.
  await stream('stream', reply(5_000, 1));
  await stream('floorStream', reply(5_000, 2));
  console.log(`load average at start: ${load()}`);
  console.log(
    `Answer streamed ${TOKEN_CHARS} characters a token in the shipped web view (the release shell's), ${ROUNDS} alternating rounds, each with an answer not streamed before;` +
      " per token the web process's main-thread processor time for the update and the frame that shows it (callbacks, style, layout, paint);" +
      ' the anchor is the floor, a bare page in the same view drawing the same Markdown with the libraries alone, each finished block appended once and the growing block alone rendered again per token' +
      " (target: p95 at most 1.2x the floor's at 10,000 and 100,000 characters, no task over 50 ms):",
  );
  for (const chars of SIZES) {
    const view: Sided[] = [];
    const floor: Sided[] = [];
    const loads: string[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      const answer = reply(chars, 77 + round);
      const viewRound = async (): Promise<void> => void view.push(await stream('stream', answer));
      const floorRound = async (): Promise<void> => void floor.push(await stream('floorStream', answer));
      for (const side of round % 2 === 0 ? [viewRound, floorRound] : [floorRound, viewRound]) await side();
      loads.push(loadavg()[0]!.toFixed(1));
    }
    const ratios = view.map((v, round) => v.cpu.p95 / floor[round]!.cpu.p95).sort((a, b) => a - b);
    const side = (name: string, runs: Sided[]): string => {
      const tasks = runs.map((r) => r.page.longTasks.length);
      const longest = Math.max(0, ...runs.flatMap((r) => r.page.longTasks));
      const p95s = runs.map((r) => r.cpu.p95);
      return (
        `    ${name}: p95 median ${ms(median(p95s))} (least ${ms(Math.min(...p95s))}; rounds ${p95s.map((v) => v.toFixed(1)).join(' ')}),` +
        ` p50 median ${ms(median(runs.map((r) => r.cpu.p50)))}, longest token ${ms(Math.max(...runs.map((r) => r.cpu.max)))};` +
        ` tokens over 50 ms per round ${runs.map((r) => r.cpu.over50).join(' ')};` +
        ` tasks over 50 ms per round ${tasks.join(' ')}${longest > 0 ? ` (longest ${ms(longest)})` : ''}`
      );
    };
    const lead = Math.max(0, chars - MEASURED_CHARS);
    const measured = lead > 0 ? `the last ${view[0]!.page.tokens} tokens measured, the first ${lead.toLocaleString('en')} characters streamed in steps of 1,000` : `${view[0]!.page.tokens} tokens`;
    console.log(`  ${chars.toLocaleString('en')} characters, ${measured} (load after each round: ${loads.join(' ')}):`);
    console.log(side('view', view));
    console.log(side('floor', floor));
    console.log(
      `    view against the floor, the ratio of each round's p95: median ${median(ratios).toFixed(2)}x, least ${ratios[0]!.toFixed(2)}x, most ${ratios.at(-1)!.toFixed(2)}x` +
        ` (tasks: ${view[0]!.page.taskSource === 'browser' ? "the web view's long-task reports" : "the web view reports none: the stretches a 10 ms timer of the page was held up, by one task or several back to back"})`,
    );
  }
  console.log(`load average at end: ${load()}`);
} finally {
  await shell.stop();
  await new Promise<void>((resolve) => server.close(() => resolve()));
}
