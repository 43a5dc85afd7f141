// A streamed answer in the shipped web view: the conversation view's test page (the real view and
// stores) framed in the release shell's own web view, an answer of 10,000 and 100,000 characters
// streamed 25 characters a token, beside the floor in the same view: a bare page drawing the same
// Markdown with the libraries alone, each finished block appended once and only the growing block
// rendered again per token. Per token: the update and the main thread's work for the frame that
// shows it (callbacks, style, layout, paint); p50 and p95; the tasks over 50 ms. Rounds alternate
// the view and the floor; the figure is the median of the rounds' ratios of the p95s, with the
// least. Prints; asserts nothing; fails when a side measured nothing.
//
//   vite-node e2e/bench-stream.ts [--rounds R] [--sizes 10000,100000]   (scripts/bench-conversation sets up a display)
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { loadavg } from 'node:os';
import { extname, join } from 'node:path';
import { buildTestPage } from '../tests/page/harness/testPages';
import type { StreamFigures } from '../tests/page/conversation-render';
import { benchReply } from '../test-support/benchReply';
import { counted, sized } from '../test-support/benchSize';
import { startShell } from './support';

const at = process.argv.indexOf('--rounds');
const ROUNDS = at > 0 ? Number(process.argv[at + 1]) : counted(5, 1);
if (!Number.isInteger(ROUNDS) || ROUNDS < 1) throw new Error('--rounds needs a whole number above 0');
const sizesAt = process.argv.indexOf('--sizes');
const SIZES = sizesAt > 0 ? (process.argv[sizesAt + 1] ?? '').split(',').map(Number) : sized([10_000, 100_000], [1_000]);
if (!SIZES.every((n) => Number.isInteger(n) && n > 0)) throw new Error('--sizes takes characters, comma-separated');
const TOKEN_CHARS = 25;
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
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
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
  const [side, answer, tokenChars, id] = args;
  const post = (outcome) => fetch('/result/' + id, { method: 'POST', body: JSON.stringify(outcome) });
  window.__conversation[side](answer, tokenChars).then(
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
  const stream = async (side: 'stream' | 'floorStream', answer: string): Promise<StreamFigures> => {
    const id = String(++streams);
    const posted = new Promise<string>((resolve) => results.set(id, resolve));
    await shell.driver.value(STREAM, [side, answer, TOKEN_CHARS, id]);
    const outcome = JSON.parse(await posted) as { ok: true; value: StreamFigures } | { ok: false; error: string };
    results.delete(id);
    if (!outcome.ok) throw new Error(`the page's ${side} failed: ${outcome.error}`);
    return outcome.value;
  };
  // Warm-up: the first stream compiles the code paths and loads the fonts.
  await stream('stream', benchReply(5_000, 1));
  await stream('floorStream', benchReply(5_000, 2));
  console.log(`load average at start: ${load()}`);
  console.log(
    `Answer streamed ${TOKEN_CHARS} characters a token in the shipped web view (the release shell's); per token the update and the main thread's work for the frame that shows it` +
      ` (callbacks, style and layout, paint); ${ROUNDS} alternating rounds, each with an answer not streamed before; the anchor is the floor, a bare page in the same view` +
      ' drawing the same Markdown with the libraries alone, each finished block appended once and the growing block alone rendered again per token' +
      ' (target: p95 at most 1.2x the floor\'s at 10,000 and 100,000 characters, no task over 50 ms):',
  );
  for (const chars of SIZES) {
    const view: StreamFigures[] = [];
    const floor: StreamFigures[] = [];
    const loads: string[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      const answer = benchReply(chars, 77 + round);
      const viewRound = async (): Promise<void> => void view.push(await stream('stream', answer));
      const floorRound = async (): Promise<void> => void floor.push(await stream('floorStream', answer));
      for (const side of round % 2 === 0 ? [viewRound, floorRound] : [floorRound, viewRound]) await side();
      loads.push(loadavg()[0]!.toFixed(1));
    }
    for (const figures of [...view, ...floor]) {
      if (!(figures.tokens > 0) || !Number.isFinite(figures.p95) || figures.p95 <= 0) throw new Error(`a round measured nothing: ${JSON.stringify(figures)}`);
    }
    const ratios = view.map((v, round) => v.p95 / floor[round]!.p95).sort((a, b) => a - b);
    const side = (name: string, runs: StreamFigures[]): string => {
      const tasks = runs.map((r) => r.longTasks.length);
      const longest = Math.max(0, ...runs.flatMap((r) => r.longTasks));
      const split = runs.map((r) => r.split);
      return (
        `    ${name}: p95 median ${ms(median(runs.map((r) => r.p95)))} (least ${ms(Math.min(...runs.map((r) => r.p95)))}; rounds ${runs.map((r) => r.p95.toFixed(1)).join(' ')}),` +
        ` p50 median ${ms(median(runs.map((r) => r.p50)))}, longest token ${ms(Math.max(...runs.map((r) => r.max)))};` +
        ` tasks over 50 ms per round ${tasks.join(' ')}${longest > 0 ? ` (longest ${ms(longest)})` : ''};` +
        ` medians per token: update ${ms(median(split.map((s) => s.change)))}, callbacks ${ms(median(split.map((s) => s.callbacks)))},` +
        ` style and layout ${ms(median(split.map((s) => s.layout)))}, paint and the rest ${ms(median(split.map((s) => s.paint)))}`
      );
    };
    console.log(`  ${chars.toLocaleString('en')} characters, ${view[0]!.tokens} tokens (load after each round: ${loads.join(' ')}):`);
    console.log(side('view', view));
    console.log(side('floor', floor));
    console.log(
      `    view against the floor, the ratio of each round's p95: median ${median(ratios).toFixed(2)}x, least ${ratios[0]!.toFixed(2)}x, most ${ratios.at(-1)!.toFixed(2)}x` +
        ` (tasks: ${view[0]!.taskSource === 'browser' ? "the web view's long-task reports" : 'the web view reports none; the page timed each update and each frame'})`,
    );
  }
  console.log(`load average at end: ${load()}`);
} finally {
  await shell.stop();
  await new Promise<void>((resolve) => server.close(() => resolve()));
}
