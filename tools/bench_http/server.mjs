// Loopback server for the HTTP facility benchmark: a large body and a paced event
// stream whose events carry their send time on the host clock. Any origin may read.
//
//   GET /bytes?n=N                         N bytes, with Content-Length
//   GET /events?count=N&interval=MS&size=B   N server-sent events, one every MS ms, about B bytes each
import { createServer } from 'node:http';

const nowMs = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function sendBytes(res, total) {
  const chunk = Buffer.alloc(64 * 1024, 0x61);
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(total), 'access-control-allow-origin': '*' });
  let sent = 0;
  while (sent < total) {
    const piece = total - sent >= chunk.length ? chunk : chunk.subarray(0, total - sent);
    sent += piece.length;
    if (!res.write(piece)) await new Promise((r) => res.once('drain', r));
    if (res.destroyed) return;
  }
  res.end();
}

async function sendEvents(res, count, interval, size) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', 'access-control-allow-origin': '*' });
  const start = nowMs();
  for (let i = 0; i < count && !res.destroyed; i++) {
    const due = start + i * interval;
    const wait = due - nowMs();
    if (wait > 1) await sleep(wait - 1);
    while (nowMs() < due) {
      // The last fraction of a millisecond is waited out exactly, to keep the pace steady.
    }
    // The wall clock, which the page shares; the monotonic clocks of two processes do not agree.
    const head = `{"i":${i},"t":${Date.now()},"pad":"`;
    const pad = 'x'.repeat(Math.max(0, size - head.length - 10));
    res.write(`data: ${head}${pad}"}\n\n`);
    // Let the write leave now: the response is flushed from the event loop.
    await new Promise((r) => setImmediate(r));
  }
  res.end();
}

/** Starts the server on 127.0.0.1 at a free port; resolves with its origin and a close function. */
export function startBenchServer() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const number = (name, fallback) => Number(url.searchParams.get(name) ?? fallback);
    if (url.pathname === '/bytes') return void sendBytes(res, number('n', 1e8));
    if (url.pathname === '/events') return void sendEvents(res, number('count', 10000), number('interval', 1), number('size', 200));
    res.writeHead(404).end();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(() => done()); }),
      });
    });
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { origin } = await startBenchServer();
  console.log(origin);
}
