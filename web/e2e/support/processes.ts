import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';

/** Ids of the running processes whose program file is `binary` (an absolute path). */
export function pidsOfBinary(binary: string): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) pids.push(Number(entry));
    } catch {
      // Gone already, or not ours to read.
    }
  }
  return pids;
}

/** The arguments a process was started with (the program first); none once it is gone. */
export function commandLineOf(pid: number): string[] {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

/** Ids of the direct children of a process (the web processes of a shell, for one). */
export function childrenOf(pid: number): number[] {
  const children: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The name field may hold spaces and parentheses: the parent id follows its last ")".
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) children.push(Number(entry));
    } catch {
      // Gone already.
    }
  }
  return children;
}

/** Ids of the living processes (zombies left out) in process group `pgid`. */
export function groupMembers(pgid: number): number[] {
  const members: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // After the name's last ")": state, parent id, process group.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(group) === pgid && state !== 'Z') members.push(Number(entry));
    } catch {
      // Gone already.
    }
  }
  return members;
}

/** Resident memory of a process in KiB, from /proc. */
export function vmRssKiB(pid: number): number | undefined {
  try {
    const match = /^VmRSS:\s+(\d+)\s+kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : undefined;
  } catch {
    return undefined;
  }
}

/** Whether a process with this id still runs (and is not a zombie). */
export function isAlive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

/** Sends SIGTERM, then SIGKILL to processes still alive after `graceMs`. */
export async function terminate(pids: number[], graceMs = 3000): Promise<void> {
  const signal = (pid: number, sig: NodeJS.Signals): void => {
    try {
      process.kill(pid, sig);
    } catch {
      // Already gone.
    }
  };
  for (const pid of pids) signal(pid, 'SIGTERM');
  const deadline = Date.now() + graceMs;
  while (pids.some(isAlive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const stubborn = pids.filter(isAlive);
  for (const pid of stubborn) signal(pid, 'SIGKILL');
  // Until they are gone, they may still hold their program file and write into their folders.
  const killDeadline = Date.now() + graceMs;
  while (stubborn.some(isAlive) && Date.now() < killDeadline) await new Promise((r) => setTimeout(r, 50));
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** A process listening on a TCP port, as /proc tells it. */
export interface PortHolder {
  pid: number;
  command: string;
}

/**
 * The processes listening on TCP `port` (any local address, IPv4 or IPv6), read from /proc/net and
 * the processes' descriptors; `unseen` counts listening sockets whose owner this user cannot read.
 */
export function portHolders(port: number): { holders: PortHolder[]; unseen: number } {
  const inodes = new Set<string>();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text: string;
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue; // no such table (IPv6 off)
    }
    for (const line of text.split('\n').slice(1)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      const fields = line.trim().split(/\s+/);
      const local = fields[1];
      if (!local || fields[3] !== '0A') continue; // 0A: listening
      if (Number.parseInt(local.slice(local.lastIndexOf(':') + 1), 16) === port && fields[9]) inodes.add(fields[9]);
    }
  }
  const holders: PortHolder[] = [];
  const found = new Set<string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || inodes.size === found.size) continue;
    let descriptors: string[];
    try {
      descriptors = readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue; // gone, or not ours to read
    }
    for (const fd of descriptors) {
      let target: string;
      try {
        target = readlinkSync(`/proc/${entry}/fd/${fd}`);
      } catch {
        continue;
      }
      const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
      if (inode === undefined || !inodes.has(inode)) continue;
      found.add(inode);
      holders.push({ pid: Number(entry), command: commandLineOf(Number(entry)).join(' ') || '(command line unreadable)' });
      break;
    }
  }
  return { holders, unseen: [...inodes].filter((inode) => !found.has(inode)).length };
}

/** Which processes hold TCP `port`, as a sentence for an error message. */
export function describePortHolders(port: number): string {
  const { holders, unseen } = portHolders(port);
  const named = holders.map((h) => `process ${h.pid} (${h.command.slice(0, 200)})`);
  if (unseen > 0) named.push(`${unseen === 1 ? 'a process' : `${unseen} processes`} this user cannot read`);
  return named.length > 0 ? `port ${port} is held by ${named.join(', ')}` : `no process is seen listening on port ${port} now`;
}
