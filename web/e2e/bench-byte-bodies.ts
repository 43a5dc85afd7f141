// Figures of byte bodies from the page to the shell in the real shell: `write_temp_file` with
// one size of bytes, sent as the skills page's wrapper sends them, beside the fastest way the
// web view itself has to send the same bytes out: the page's own upload to a loopback server
// that writes them to a file, by fetch and by XMLHttpRequest, of the bytes and of a Blob made
// from them (made inside the timing, as the command too starts from the bytes). The floor is
// the fastest of those by its median; the figure is the median of the rounds' ratios of the
// command to the floor, with the least. Rounds alternate the command with the uploads. Prints;
// asserts nothing; fails when a way measured nothing. scripts/bench-byte-bodies runs one size
// after another.
//
//   vite-node e2e/bench-byte-bodies.ts --size MiB [--runs N]
import { createWriteStream, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { counted } from '../test-support/benchSize';
import { bindingsScript, startShell } from './support';

const option = (name: string): string | undefined => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const runs = Number(option('--runs') ?? counted(5, 1));
const mib = Number(option('--size'));
if (!(mib > 0) || !(runs > 0)) throw new Error('usage: bench-byte-bodies.ts --size MiB [--runs N]');
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

// The page's upload target: writes the whole body to a file, as the command does, and answers
// its length once the file is closed; each upload replaces the last, as each command does. No time limit on a request: on a busy machine an upload
// of the largest size outlasts Node's default of 300 s.
const sinkDir = mkdtempSync(join(tmpdir(), 'bench-byte-bodies-'));
const sink = createServer({ requestTimeout: 0, headersTimeout: 0 }, (req, res) => {
  let length = 0;
  const file = createWriteStream(join(sinkDir, 'upload.bin'));
  req.on('data', (chunk: Buffer) => (length += chunk.length));
  req.pipe(file);
  file.on('close', () => res.writeHead(200, { 'access-control-allow-origin': '*' }).end(String(length)));
  file.on('error', () => res.writeHead(500, { 'access-control-allow-origin': '*' }).end('the file failed'));
});
await new Promise<void>((resolve) => sink.listen(0, '127.0.0.1', resolve));
const sinkUrl = `http://127.0.0.1:${(sink.address() as AddressInfo).port}/sink`;

// In the page, once: the bytes and the ways to send them. Then one call of the driver per upload,
// timed in the page: a call that held every round of a size outlasted the driver's own time
// limit on a busy machine.
const prepare = `
  const { invoke, byteList } = window.__ipcUnderTest;
  const size = args[0];
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 8)) & 255;
  const check = (text) => { if (text !== String(size)) throw new Error('the sink took another length: ' + text); };
  const xhr = (body) => new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', args[1]);
    request.onload = () => resolve(request.responseText);
    request.onerror = () => reject(new Error('the upload failed'));
    request.send(body);
  });
  window.__byteBodies = {
    command: () => invoke('write_temp_file', { fileName: 'bench-bytes-' + size + '.bin', content: byteList(bytes) }),
    fetchBytes: async () => check(await (await fetch(args[1], { method: 'POST', body: bytes })).text()),
    fetchBlob: async () => check(await (await fetch(args[1], { method: 'POST', body: new Blob([bytes]) })).text()),
    xhrBytes: async () => check(await xhr(bytes)),
    xhrBlob: async () => check(await xhr(new Blob([bytes]))),
  };
  return Object.keys(window.__byteBodies);`;
const timeOne = `
  const started = performance.now();
  await window.__byteBodies[args[0]]();
  return performance.now() - started;`;

const shell = await startShell();
try {
  await shell.driver.setTimeouts({ script: 600_000 });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the page');
  await shell.driver.executeSync(bindingsScript());
  const load = loadavg().map((l) => l.toFixed(2)).join(' ');
  console.log(`load average at start: ${load}`);
  const size = mib * 1024 * 1024;
  const names = await shell.driver.value<string[]>(prepare, [size, sinkUrl]);
  const times: Record<string, number[]> = Object.fromEntries(names.map((name) => [name, []]));
  // A warm pass, then `runs` rounds, the command first in one round and last in the next.
  for (const name of names) await shell.driver.value<number>(timeOne, [name]);
  for (let run = 0; run < runs; run++) {
    for (const name of run % 2 ? [...names].reverse() : names) {
      times[name]!.push(await shell.driver.value<number>(timeOne, [name]));
    }
  }
  for (const [name, t] of Object.entries(times)) {
    if (t.length !== runs || !t.every((ms) => ms > 0)) throw new Error(`${name} measured nothing: ${JSON.stringify(t)}`);
  }
  const rate = (ms: number) => size / 1e6 / (ms / 1000);
  const medians = Object.fromEntries(Object.entries(times).map(([name, t]) => [name, median(t)]));
  const uploadNames = Object.keys(medians).filter((name) => name !== 'command');
  const floorName = uploadNames.reduce((best, name) => ((medians[name] ?? NaN) < (medians[best] ?? NaN) ? name : best));
  console.log(`${mib} MiB, ${runs} rounds after a warm pass, the command first and last in turn:`);
  for (const name of ['command', ...uploadNames]) {
    const ms = medians[name] ?? NaN;
    console.log(`  ${name.padEnd(10)} median ${ms.toFixed(1)} ms (${rate(ms).toFixed(0)} MB/s), least ${Math.min(...(times[name] ?? [])).toFixed(1)} ms`);
  }
  // Against the fastest upload, and against the Blob upload by fetch, the way a page sends a file.
  for (const [label, anchor] of [
    [`the floor (${floorName}, the fastest, written to disk)`, floorName],
    ['the Blob upload by fetch (fetchBlob, written to disk)', 'fetchBlob'],
  ] as const) {
    const ratios = (times.command ?? []).map((ms, round) => ms / (times[anchor]?.[round] ?? NaN)).sort((a, b) => a - b);
    console.log(
      `  write_temp_file against ${label}, the ratio of each round: ` +
        `median ${median(ratios).toFixed(2)}x, least ${(ratios[0] ?? NaN).toFixed(2)}x, most ${(ratios.at(-1) ?? NaN).toFixed(2)}x the time (target <= 1.20x)`,
    );
  }
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await shell.stop();
  await new Promise<void>((resolve) => sink.close(() => resolve()));
  rmSync(sinkDir, { recursive: true, force: true });
}
