// Crashes of the processes a real-shell test runs: the shell, its web processes, the companion and
// the stand-in engine (all of them the shell's descendants). A process that ends on a signal that
// dumps core (a segmentation fault, an abort) fails the test as that crash, with its backtrace where
// the kernel wrote a core, instead of as a WebDriver time-out.
import { execFile } from 'node:child_process';
import { closeSync, existsSync, linkSync, openSync, readdirSync, readFileSync, readlinkSync, readSync, statSync, watch, type FSWatcher } from 'node:fs';
import { basename, dirname, isAbsolute, join } from 'node:path';
import { childrenOf, isAlive } from './processes';

/** Signals whose default action ends the process with a core: those of a crash. */
const CRASH_SIGNALS: Record<number, string> = { 3: 'SIGQUIT', 4: 'SIGILL', 5: 'SIGTRAP', 6: 'SIGABRT', 7: 'SIGBUS', 8: 'SIGFPE', 11: 'SIGSEGV', 24: 'SIGXCPU', 25: 'SIGXFSZ', 31: 'SIGSYS' };

export interface Crash {
  pid: number;
  /** The program's file name (tarnwick_desktop, WebKitWebProcess, pellkin, engine_standin...). */
  program: string;
  /** The signal's name, when the core or the process's last state told it. */
  signal?: string;
  core?: string;
  backtrace?: string;
}

/** The crash as a test failure's message. */
export function describeCrash(crash: Crash): string {
  const how = crash.signal ? `on ${crash.signal}` : 'on a signal that dumps core';
  const where = crash.core ? `core ${crash.core}` : 'no core was found (see /proc/sys/kernel/core_pattern)';
  return `${crash.program} (pid ${crash.pid}) crashed ${how}; ${where}${crash.backtrace ? `\n${crash.backtrace}` : ''}`;
}

/**
 * A shell line that lifts the limit on core files for what it runs, as far as the hard limit
 * allows; prefixed to the driver's start, so that the shell and every process it starts inherit it.
 */
export const CORE_LIMIT_LIFT = 'ulimit -c unlimited 2>/dev/null || ulimit -S -c "$(ulimit -H -c)" 2>/dev/null || true';

interface CoreFiles {
  folder: string;
  /** Whether each core there gets a name of its own (the pattern names the process, or the folder is shared). */
  ownNames: boolean;
}

/** Where the kernel writes a core of a process with this working folder, or none when it pipes cores to a program. */
function coreFiles(cwd: string | undefined): CoreFiles | undefined {
  let pattern = 'core';
  let usesPid = false;
  try {
    pattern = readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim();
    usesPid = readFileSync('/proc/sys/kernel/core_uses_pid', 'utf8').trim() === '1';
  } catch {
    // Unreadable: the kernel's default, a file in the working folder.
  }
  if (pattern.startsWith('|')) return undefined;
  // A folder shared with other programs' cores is read, never written to.
  if (isAbsolute(pattern)) return { folder: dirname(pattern), ownNames: true };
  return cwd === undefined ? undefined : { folder: cwd, ownNames: usesPid || pattern.includes('%p') };
}

/** The process a core file is of, as the core's own notes record it. */
export interface CoreIdentity {
  pid: number;
  signal?: string;
}

/**
 * Reads the process id and the signal from a core's ELF notes (the process record and the first
 * thread's status), so that a core whose name holds no process id is still told apart from
 * another process's; undefined for a file that is not a 64-bit little-endian ELF core.
 */
export function coreIdentity(path: string): CoreIdentity | undefined {
  let fd: number | undefined;
  try {
    fd = openSync(path, 'r');
    const read = (offset: number, length: number): Buffer => {
      const buffer = Buffer.alloc(length);
      const got = readSync(fd!, buffer, 0, length, offset);
      return buffer.subarray(0, got);
    };
    const header = read(0, 64);
    // "\x7fELF", 64-bit, little-endian, of type core.
    if (header.length < 64 || header.readUInt32BE(0) !== 0x7f454c46 || header[4] !== 2 || header[5] !== 1) return undefined;
    if (header.readUInt16LE(16) !== 4) return undefined;
    const phoff = Number(header.readBigUInt64LE(32));
    const phentsize = header.readUInt16LE(54);
    const phnum = header.readUInt16LE(56);
    let pid: number | undefined;
    let signal: string | undefined;
    for (let i = 0; i < phnum && pid === undefined; i++) {
      const ph = read(phoff + i * phentsize, 56);
      if (ph.length < 56 || ph.readUInt32LE(0) !== 4) continue;
      const notes = read(Number(ph.readBigUInt64LE(8)), Math.min(Number(ph.readBigUInt64LE(32)), 1 << 20));
      for (let at = 0; at + 12 <= notes.length; ) {
        const nameSize = notes.readUInt32LE(at);
        const descSize = notes.readUInt32LE(at + 4);
        const type = notes.readUInt32LE(at + 8);
        const desc = at + 12 + Math.ceil(nameSize / 4) * 4;
        if (desc + descSize > notes.length) break;
        // The first thread status is the faulting thread's: its current signal.
        if (type === 1 && signal === undefined && descSize >= 16) signal = CRASH_SIGNALS[notes.readInt16LE(desc + 12)];
        // The process record: the process id (the thread group's), not a thread's.
        if (type === 3 && descSize >= 28) pid = notes.readInt32LE(desc + 24);
        at = desc + Math.ceil(descSize / 4) * 4;
      }
    }
    return pid === undefined ? undefined : { pid, signal };
  } catch {
    return undefined;
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

/** The core of process `pid` in the folder, written since `since` (ms): the one whose notes name it. */
function findCore({ folder }: CoreFiles, pid: number, since: number): string | undefined {
  let entries: string[];
  try {
    entries = readdirSync(folder);
  } catch {
    return undefined;
  }
  return entries
    .filter((name) => name.startsWith('core'))
    .map((name) => join(folder, name))
    .filter((path) => {
      try {
        return statSync(path).isFile() && statSync(path).mtimeMs >= since - 1000;
      } catch {
        return false;
      }
    })
    .find((path) => coreIdentity(path)?.pid === pid);
}

/**
 * Keeps every core the kernel starts in `folder` under a name of its own: with a pattern that
 * names no process, a second crash there (a web process that aborts as its shell goes) replaces
 * the first one's file. The kernel makes a new file for each core, so a link made as the file
 * appears keeps the first one whole.
 */
function keepCores(folder: string): FSWatcher | undefined {
  let kept = 0;
  try {
    const watcher = watch(folder, (_event, name) => {
      if (typeof name !== 'string' || !name.startsWith('core') || name.startsWith('core-kept-')) return;
      try {
        linkSync(join(folder, name), join(folder, `core-kept-${process.pid}-${++kept}`));
      } catch {
        // Gone again, or kept already.
      }
    });
    watcher.on('error', () => undefined);
    watcher.unref();
    return watcher;
  } catch {
    return undefined;
  }
}

/** What gdb reads from a core: the signal and the crashing thread's backtrace. */
function readCore(program: string, core: string): Promise<{ signal?: string; backtrace?: string }> {
  return new Promise((resolve) => {
    execFile(
      'gdb',
      ['-batch', '-nx', '-ex', 'bt 40', program, core],
      { timeout: 180_000, maxBuffer: 8 * 1024 * 1024 },
      (_error, stdout, stderr) => {
        const text = `${stdout}\n${stderr}`;
        const signal = /Program terminated with signal (SIG[A-Z]+)/.exec(text)?.[1];
        const frames = text.split('\n').filter((line) => /^#\d+ /.test(line));
        resolve({ signal, backtrace: frames.length > 0 ? frames.join('\n') : undefined });
      },
    );
  });
}

interface Watched {
  program: string;
  exe?: string;
  cwd?: string;
  /** The watched processes above it, its parent first. */
  above: number[];
}

/** The exit signal of a process the kernel keeps as a zombie until its parent reaps it. */
function zombieSignal(pid: number): { signal: number; cored: boolean } | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields[0] !== 'Z') return undefined;
    // The 52nd field of the whole line (the 50th after the name) is the wait status.
    const status = Number(fields[49]);
    if (!Number.isFinite(status) || (status & 0x7f) === 0) return undefined;
    return { signal: status & 0x7f, cored: (status & 0x80) !== 0 };
  } catch {
    return undefined;
  }
}

// The crash each running watch failed with: a wait of any kind, not only one on the page, ends
// with it rather than giving up after its time.
const failedWatches = new Map<object, Error>();

/** The crash a running watch failed with, if any. */
export function crashOfAWatchedProcess(): Error | undefined {
  return failedWatches.values().next().value;
}

export interface CrashWatch {
  /** Rejects with the first crash seen; never resolves. */
  readonly crashed: Promise<never>;
  /** The crashes seen so far. */
  crashes(): Crash[];
  /**
   * For a call that just failed: the first crash, once read, when one is seen within `limitMs`
   * (a process that crashes ends only once its core is written); none otherwise.
   */
  crashBehind(limitMs: number): Promise<Crash | undefined>;
  /** Stops watching, before the processes are ended on purpose. */
  stop(): void;
}

/**
 * Watches `rootPid` and its descendants until `stop()`. A process that goes away is a crash when
 * the kernel wrote a core for it since the watch began, or when it was seen as a zombie of a
 * crash signal; one that ends otherwise (asked to, or killed by a test) is not.
 */
export function watchForCrashes(rootPid: number, everyMs = 200): CrashWatch {
  const since = Date.now();
  const self = {};
  const watched = new Map<number, Watched>();
  const found: Crash[] = [];
  const reading: Promise<void>[] = [];
  const reports = new Map<number, Promise<Crash | undefined>>();
  const lineage = new Map<number, number[]>();
  const zombies = new Map<number, { signal: number; cored: boolean }>();
  const keepers = new Map<string, FSWatcher | undefined>();
  let fail: (error: Error) => void = () => undefined;
  const crashed = new Promise<never>((_resolve, reject) => {
    fail = reject;
  });
  // A watch nobody awaits must not end the run as an unhandled rejection.
  crashed.catch(() => undefined);
  let stopped = false;
  let settled = false;

  const note = (pid: number, above: number[]): void => {
    if (watched.has(pid)) return;
    let program = String(pid);
    let exe: string | undefined;
    let cwd: string | undefined;
    try {
      exe = readlinkSync(`/proc/${pid}/exe`);
      program = basename(exe);
    } catch {
      // Not ours to read, or gone.
    }
    try {
      cwd = readlinkSync(`/proc/${pid}/cwd`);
    } catch {
      // As above.
    }
    watched.set(pid, { program, exe, cwd, above });
    const files = coreFiles(cwd);
    if (files && !files.ownNames && !keepers.has(files.folder)) keepers.set(files.folder, keepCores(files.folder));
  };

  // Set once the watch has looked after the shell went away, so that a clean end is told apart.
  let checked = false;
  const read = async (pid: number, process: Watched): Promise<Crash | undefined> => {
    if (pid === rootPid) checked = true;
    const files = coreFiles(process.cwd);
    const core = files === undefined ? undefined : findCore(files, pid, since);
    const zombie = zombies.get(pid);
    if (!core && !(zombie && CRASH_SIGNALS[zombie.signal])) return undefined;
    const crash: Crash = {
      pid,
      program: process.program,
      core,
      signal: zombie ? CRASH_SIGNALS[zombie.signal] : core ? coreIdentity(core)?.signal : undefined,
    };
    found.push(crash);
    const facts = core ? readCore(process.exe && existsSync(process.exe) ? process.exe : process.program, core) : Promise.resolve({});
    reading.push(facts.then((f) => void Object.assign(crash, f)));
    Object.assign(crash, await facts);
    return crash;
  };
  // The crash a test fails with is the first in the tree: a process that went down with one above
  // it (a web process that aborts as its shell goes) is not the cause.
  const report = async (pid: number, process: Watched): Promise<void> => {
    const crash = await reports.get(pid);
    if (!crash) return;
    for (const above of process.above) {
      while (!reports.has(above) && !isAlive(above) && !stopped) await new Promise((r) => setTimeout(r, everyMs));
      if (await reports.get(above)) return;
    }
    if (!settled) {
      settled = true;
      const error = new Error(describeCrash(crash));
      if (!stopped) failedWatches.set(self, error);
      fail(error);
    }
  };

  const look = (): void => {
    if (stopped) return;
    const alive: Array<[number, number[]]> = [[rootPid, []]];
    for (let i = 0; i < alive.length; i++) {
      const [pid, above] = alive[i]!;
      if (!isAlive(pid)) continue;
      note(pid, above);
      for (const child of childrenOf(pid)) alive.push([child, [pid, ...above]]);
    }
    // In the order they were first seen, so that a process's end is read before its children's.
    for (const [pid, process] of watched) {
      const zombie = zombieSignal(pid);
      if (zombie) zombies.set(pid, zombie);
      if (isAlive(pid)) continue;
      watched.delete(pid);
      lineage.set(pid, process.above);
      reports.set(pid, read(pid, process));
      void report(pid, process);
    }
    setTimeout(look, everyMs).unref();
  };
  look();

  return {
    crashed,
    crashes: () => [...found],
    async crashBehind(limitMs: number) {
      const deadline = Date.now() + limitMs;
      // A shell that ended without a crash (asked to) has nothing behind it.
      const shellEndedCleanly = () => !isAlive(rootPid) && !watched.has(rootPid) && found.length === 0 && checked;
      while (found.length === 0 && Date.now() < deadline && !stopped && !shellEndedCleanly()) await new Promise((r) => setTimeout(r, everyMs));
      await Promise.all(reading);
      return found.find((crash) => !found.some((other) => lineage.get(crash.pid)?.includes(other.pid)));
    },
    stop: () => {
      stopped = true;
      failedWatches.delete(self);
      for (const keeper of keepers.values()) keeper?.close();
    },
  };
}
