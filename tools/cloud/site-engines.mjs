// One stand-in engine child per remote site, started on first use and stopped
// with the site, on reset and on close. Its file root is the site's folder, so
// what it writes under "/workspace" is what the agent file routes serve.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The stand-in engine that the build places under build/tools. */
export const DEFAULT_ENGINE_BINARY = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'tools', 'engine_standin');

const READY = /listening on http:\/\/127\.0\.0\.1:(\d+)/;

export function siteEngines({ binary = DEFAULT_ENGINE_BINARY, folderOf }) {
  /** remoteId -> Promise of { child, port } */
  const running = new Map();

  function start(remoteId) {
    if (!existsSync(binary)) return Promise.reject(new Error(`engine stand-in missing: ${binary}`));
    const child = spawn(binary, ['serve', '--port', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, STANDIN_ENGINE_FS_ROOT: folderOf(remoteId) },
    });
    return new Promise((done, fail) => {
      let seen = '';
      child.stdout.on('data', (chunk) => {
        seen += chunk.toString();
        const match = READY.exec(seen);
        if (match) done({ child, port: Number(match[1]) });
      });
      child.stderr.resume();
      child.on('error', fail);
      child.on('exit', (code) => {
        running.delete(remoteId);
        fail(new Error(`site engine ended with ${code}`));
      });
    });
  }

  function engine(remoteId) {
    let started = running.get(remoteId);
    if (!started) {
      started = start(remoteId);
      started.catch(() => running.delete(remoteId));
      running.set(remoteId, started);
    }
    return started;
  }

  function stop(remoteId) {
    const started = running.get(remoteId);
    running.delete(remoteId);
    started?.then(({ child }) => child.kill('SIGKILL')).catch(() => undefined);
  }

  return {
    stop,
    stopAll: () => [...running.keys()].forEach(stop),
    /**
     * Sends the request on to the site's engine and copies status, headers and body chunks
     * back as they come, so the event stream streams.
     */
    async forward(remoteId, { method, path, search, headers, body }, response) {
      const { port } = await engine(remoteId);
      const { host: _host, connection: _connection, 'content-length': _length, 'transfer-encoding': _encoding, ...rest } = headers;
      await new Promise((done) => {
        const upstream = httpRequest(
          { host: '127.0.0.1', port, method, path: `${path}${search}`, headers: { ...rest, 'content-length': String(body.length) } },
          (answer) => {
            response.writeHead(answer.statusCode ?? 502, answer.headers);
            answer.pipe(response);
            answer.on('end', done);
            answer.on('error', done);
          },
        );
        response.on('close', () => {
          upstream.destroy();
          done();
        });
        upstream.on('error', (error) => {
          if (!response.headersSent) response.writeHead(502, { 'content-type': 'application/json' });
          response.end(JSON.stringify({ errorMessage: String(error.message ?? error) }));
          done();
        });
        upstream.end(body);
      });
    },
  };
}

/** The folder of a site's engine: its "workspace" is the agent service's root for the site. */
export const siteRoot = (filesRoot, remoteId) => join(filesRoot, encodeURIComponent(String(remoteId)));
