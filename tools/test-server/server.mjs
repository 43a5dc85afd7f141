// Scriptable loopback HTTP(S) server for tests. No dependencies.
//
//   node server.mjs --routes routes.json [--log events.jsonl] [--cert c.pem --key k.pem]
//
// Listens on 127.0.0.1, port 0, and prints one line {"port": N} once it listens.
// routes.json maps a path (query ignored) to a scripted answer:
//   { "/config": { "status": 200, "headers": {"content-type": "application/json"}, "body": "{...}" },
//     "/slow":   { "stall": true },                         // accept and never answer
//     "/late":   { "delay_ms": 500, "status": 200, "body": "x" },
//     "/moved":  { "status": 302, "headers": {"location": "http://127.0.0.1:1/x"} },
//     "/chunks": { "status": 200, "chunks": ["a", "b"], "chunk_delay_ms": 50 },   // no length
//     "/cut":    { "status": 200, "headers": {"content-length": "100"}, "body": "short", "close": true } }
// Unknown paths answer 404. The log file gets one JSON line per event:
//   {"event":"connection"} and {"event":"request","method":...,"url":...,"headers":{...}}.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const routes = JSON.parse(fs.readFileSync(option('--routes') ?? '/dev/null', 'utf8') || '{}');
const logPath = option('--log');
const log = (record) => {
  if (logPath) fs.appendFileSync(logPath, JSON.stringify(record) + '\n');
};

const handler = (req, res) => {
  log({ event: 'request', method: req.method, url: req.url, headers: req.headers });
  const path = req.url.split('?')[0];
  const route = routes[path];
  if (!route) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
    return;
  }
  if (route.stall) return;
  const answer = () => {
    res.writeHead(route.status ?? 200, route.headers ?? {});
    if (route.chunks) {
      let i = 0;
      const next = () => {
        if (i >= route.chunks.length) return res.end();
        res.write(route.chunks[i++]);
        setTimeout(next, route.chunk_delay_ms ?? 0);
      };
      next();
    } else if (route.close) {
      res.write(route.body ?? '');
      res.socket.destroy();
    } else {
      res.end(route.body ?? '');
    }
  };
  if (route.delay_ms) setTimeout(answer, route.delay_ms);
  else answer();
};

const cert = option('--cert');
const server = cert
  ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(option('--key')) }, handler)
  : http.createServer(handler);
server.on(cert ? 'secureConnection' : 'connection', () => log({ event: 'connection' }));
if (cert) server.on('connection', () => log({ event: 'tcp' }));
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
