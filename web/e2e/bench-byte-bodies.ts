// Figures of byte bodies from the page to the shell in the real shell: `write_temp_file` with
// 10 MiB and 100 MiB, sent as the skills page's wrapper sends them, beside the fastest way the
// web view itself has to send the same bytes out: the page's own upload to a loopback server
// by fetch and by XMLHttpRequest, of the bytes and of a Blob made from them (made inside the
// timing, as the command too starts from the bytes). The floor is the fastest of those. Rounds
// alternate the command with the uploads. Prints; asserts nothing.
//
//   vite-node e2e/bench-byte-bodies.ts [--runs N]
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { loadavg } from 'node:os';
import { counted, sized } from '../test-support/benchSize';
import { bindingsScript, startShell } from './support';

const at = process.argv.indexOf('--runs');
const runs = at > 0 ? Number(process.argv[at + 1]) : counted(5, 1);
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

// The page's upload target: takes the whole body and answers its length.
const sink = createServer((req, res) => {
  let length = 0;
  req.on('data', (chunk: Buffer) => (length += chunk.length));
  req.on('end', () => res.writeHead(200, { 'access-control-allow-origin': '*' }).end(String(length)));
});
await new Promise<void>((resolve) => sink.listen(0, '127.0.0.1', resolve));
const sinkUrl = `http://127.0.0.1:${(sink.address() as AddressInfo).port}/sink`;

// In the page: a warm pass, then `runs` rounds, each the command and every upload, the command
// first in one round and last in the next, with the bytes made once beforehand.
const script = `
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
  const ways = {
    command: () => invoke('write_temp_file', { fileName: 'bench-bytes-' + size + '.bin', content: byteList(bytes) }),
    fetchBytes: async () => check(await (await fetch(args[1], { method: 'POST', body: bytes })).text()),
    fetchBlob: async () => check(await (await fetch(args[1], { method: 'POST', body: new Blob([bytes]) })).text()),
    xhrBytes: async () => check(await xhr(bytes)),
    xhrBlob: async () => check(await xhr(new Blob([bytes]))),
  };
  const names = Object.keys(ways);
  const times = Object.fromEntries(names.map((name) => [name, []]));
  for (const name of names) await ways[name]();
  for (let run = 0; run < args[2]; run++) {
    for (const name of run % 2 ? [...names].reverse() : names) {
      const started = performance.now();
      await ways[name]();
      times[name].push(performance.now() - started);
    }
  }
  return times;`;

const shell = await startShell();
try {
  await shell.driver.setTimeouts({ script: 600_000 });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the page');
  await shell.driver.executeSync(bindingsScript());
  const load = loadavg().map((l) => l.toFixed(2)).join(' ');
  console.log(`load average at start: ${load}`);
  for (const mib of sized([10, 100], [1])) {
    const size = mib * 1024 * 1024;
    const times = await shell.driver.value<Record<string, number[]>>(script, [size, sinkUrl, runs]);
    const rate = (ms: number) => size / 1e6 / (ms / 1000);
    const medians = Object.fromEntries(Object.entries(times).map(([name, t]) => [name, median(t)]));
    const command = medians.command ?? NaN;
    const uploads = Object.entries(medians).filter(([name]) => name !== 'command');
    const [floorName, floor] = uploads.reduce((best, entry) => (entry[1] < best[1] ? entry : best));
    console.log(`${mib} MiB, medians of ${runs} rounds after a warm pass, the command first and last in turn:`);
    for (const name of ['command', 'fetchBytes', 'fetchBlob', 'xhrBytes', 'xhrBlob']) {
      const ms = medians[name] ?? NaN;
      console.log(`  ${name.padEnd(10)} ${ms.toFixed(1)} ms (${rate(ms).toFixed(0)} MB/s), fastest ${Math.min(...(times[name] ?? [])).toFixed(1)} ms`);
    }
    console.log(`  write_temp_file against the floor (${floorName}): ${(command / floor).toFixed(2)}x the time`);
  }
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await shell.stop();
  await new Promise<void>((resolve) => sink.close(() => resolve()));
}
