// The port holders a failed start names: read from /proc for a listening socket of this process
// and of a child, over IPv4 and IPv6, and none for a port nobody listens on.
import { spawn } from 'node:child_process';
import { createServer, type Server } from 'node:net';
import { describe, expect, it } from 'vitest';
import { describePortHolders, freePort, portHolders } from './support';

const listen = (host: string): Promise<Server> =>
  new Promise((resolve, reject) => {
    const server = createServer().on('error', reject);
    server.listen(0, host, () => resolve(server));
  });

describe('port holders', () => {
  it.each(['127.0.0.1', '::1'])('names this process for a socket listening on %s', async (host) => {
    const server = await listen(host);
    try {
      const port = (server.address() as { port: number }).port;
      expect(portHolders(port).holders.map((h) => h.pid)).toEqual([process.pid]);
      expect(describePortHolders(port)).toMatch(new RegExp(`^port ${port} is held by process ${process.pid} \\(.*node`));
    } finally {
      server.close();
    }
  });

  it('names a child process with its command line, and nobody once it is gone', async () => {
    const child = spawn(process.execPath, ['-e', "const s = require('net').createServer().listen(0, '127.0.0.1', () => console.log(s.address().port));"], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const port = await new Promise<number>((resolve) => child.stdout.once('data', (chunk: Buffer) => resolve(Number(chunk.toString()))));
    expect(portHolders(port)).toEqual({ holders: [{ pid: child.pid, command: expect.stringContaining("createServer().listen(0, '127.0.0.1'") }], unseen: 0 });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
    expect(describePortHolders(port)).toBe(`no process is seen listening on port ${port} now`);
  });

  it('names nobody for a port nobody listens on', async () => {
    const port = await freePort();
    expect(portHolders(port)).toEqual({ holders: [], unseen: 0 });
  });
});
