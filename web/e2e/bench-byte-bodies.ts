// Figures of byte bodies from the page to the shell in the real shell: `write_temp_file` with
// 10 MiB and 100 MiB, sent as the skills page's wrapper sends them, beside the page's own fetch
// upload of the same bytes to a loopback server. Prints; asserts nothing.
//
//   vite-node e2e/bench-byte-bodies.ts [--runs N]
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { loadavg } from 'node:os';
import { bindingsScript } from './support/bindings';
import { startShell } from './support/shell';

const at = process.argv.indexOf('--runs');
const runs = at > 0 ? Number(process.argv[at + 1]) : 5;
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;

// The page's upload target: takes the whole body and answers its length.
const sink = createServer((req, res) => {
  let length = 0;
  req.on('data', (chunk: Buffer) => (length += chunk.length));
  req.on('end', () => res.writeHead(200, { 'access-control-allow-origin': '*' }).end(String(length)));
});
await new Promise<void>((resolve) => sink.listen(0, '127.0.0.1', resolve));
const sinkUrl = `http://127.0.0.1:${(sink.address() as AddressInfo).port}/sink`;

// In the page: `runs` rounds, each a write through the command and an upload through fetch, in
// turn, with the bytes made once beforehand.
const script = `
  const { invoke, byteList } = window.__ipcUnderTest;
  const size = args[0];
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 8)) & 255;
  const command = [], upload = [];
  for (let run = 0; run < args[2]; run++) {
    let started = performance.now();
    await invoke('write_temp_file', { fileName: 'bench-bytes-' + size + '.bin', content: byteList(bytes) });
    command.push(performance.now() - started);
    started = performance.now();
    const answer = await fetch(args[1], { method: 'POST', body: bytes });
    if ((await answer.text()) !== String(size)) throw new Error('the sink took another length');
    upload.push(performance.now() - started);
  }
  return { command, upload };`;

const shell = await startShell();
try {
  await shell.driver.setTimeouts({ script: 600_000 });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the page');
  await shell.driver.executeSync(bindingsScript());
  const load = loadavg().map((l) => l.toFixed(2)).join(' ');
  console.log(`load average at start: ${load}`);
  for (const mib of [10, 100]) {
    const size = mib * 1024 * 1024;
    const times = await shell.driver.value<{ command: number[]; upload: number[] }>(script, [size, sinkUrl, runs]);
    const rate = (ms: number) => size / 1e6 / (ms / 1000);
    const command = median(times.command);
    const upload = median(times.upload);
    console.log(
      `${mib} MiB: write_temp_file median ${command.toFixed(1)} ms (${rate(command).toFixed(0)} MB/s); ` +
        `the page's own fetch upload to 127.0.0.1 median ${upload.toFixed(1)} ms (${rate(upload).toFixed(0)} MB/s); ` +
        `command against upload ${(command / upload).toFixed(2)}x the time (${runs} runs each, alternating)`,
    );
  }
  console.log(`load average at end: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await shell.stop();
  await new Promise<void>((resolve) => sink.close(() => resolve()));
}
