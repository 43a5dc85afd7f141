// Crashes of the processes a real-shell test runs: the shell, its web processes, the companion and
// the stand-in engine (all of them the shell's descendants). A process that ends on a signal that
// dumps core (a segmentation fault, an abort) fails the test as that crash, with its backtrace where
// the kernel wrote a core, instead of as a WebDriver time-out.
import { execFile } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, readlinkSync, statSync } from 'node:fs';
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
  /** Whether a core's name holds the process id; without it, the only new core in the folder is the one. */
  namesPid: boolean;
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
  const namesPid = usesPid || pattern.includes('%p');
  // A folder shared with other programs' cores is only read for a core that names the process.
  if (isAbsolute(pattern)) return { folder: dirname(pattern), namesPid: true };
  return cwd === undefined ? undefined : { folder: cwd, namesPid };
}

/** The core in the folder, written since `since` (ms), of process `pid`. */
function findCore({ folder, namesPid }: CoreFiles, pid: number, since: number): string | undefined {
  let entries: string[];
  try {
    entries = readdirSync(folder);
  } catch {
    return undefined;
  }
  const fresh = entries
    .filter((name) => name.startsWith('core'))
    .map((name) => join(folder, name))
    .filter((path) => {
      try {
        return statSync(path).mtimeMs >= since - 1000;
      } catch {
        return false;
      }
    });
  if (namesPid) return fresh.find((path) => new RegExp(`(^|\\D)${pid}(\\D|$)`).test(basename(path)));
  return fresh.length === 1 ? fresh[0] : undefined;
}

/** What gdb reads from a core: the signal, the crashing thread's backtrace and the process ids of its threads. */
function readCore(program: string, core: string): Promise<{ signal?: string; backtrace?: string; threads: number[] }> {
  return new Promise((resolve) => {
    execFile(
      'gdb',
      ['-batch', '-nx', '-ex', 'bt 40', program, core],
      { timeout: 180_000, maxBuffer: 8 * 1024 * 1024 },
      (_error, stdout, stderr) => {
        const text = `${stdout}\n${stderr}`;
        const signal = /Program terminated with signal (SIG[A-Z]+)/.exec(text)?.[1];
        const frames = text.split('\n').filter((line) => /^#\d+ /.test(line));
        const threads = [...text.matchAll(/^\[New LWP (\d+)\]/gm)].map((m) => Number(m[1]));
        resolve({ signal, backtrace: frames.length > 0 ? frames.join('\n') : undefined, threads });
      },
    );
  });
}

interface Watched {
  program: string;
  exe?: string;
  cwd?: string;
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

export interface CrashWatch {
  /** Rejects with the first crash seen; never resolves. */
  readonly crashed: Promise<never>;
  /** The crashes seen so far. */
  crashes(): Crash[];
  /**
   * For a call that just failed: the first crash, once its core is read, when one is seen within
   * `limitMs` (a process that crashes ends only once its core is written); none otherwise.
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
  const watched = new Map<number, Watched>();
  const found: Crash[] = [];
  // Cores being read: a crash is known once its core is read.
  let reading = 0;
  const zombies = new Map<number, { signal: number; cored: boolean }>();
  let fail: (error: Error) => void = () => undefined;
  const crashed = new Promise<never>((_resolve, reject) => {
    fail = reject;
  });
  // A watch nobody awaits must not end the run as an unhandled rejection.
  crashed.catch(() => undefined);
  let stopped = false;
  let settled = false;

  const note = (pid: number): void => {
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
    watched.set(pid, { program, exe, cwd });
  };

  // Set once the watch has looked after the shell went away, so that a clean end is told apart.
  let checked = false;
  const report = async (pid: number, process: Watched): Promise<void> => {
    if (pid === rootPid) checked = true;
    const files = coreFiles(process.cwd);
    let core = files === undefined ? undefined : findCore(files, pid, since);
    const zombie = zombies.get(pid);
    const crashSignal = zombie ? CRASH_SIGNALS[zombie.signal] : undefined;
    if (!core && !crashSignal) return;
    // A core whose name does not carry the process id is this process's only when its main thread
    // is: a process that ends cleanly beside one that crashed in the same folder did not crash.
    let facts: Awaited<ReturnType<typeof readCore>> | undefined;
    if (core) {
      reading += 1;
      facts = await readCore(process.exe && existsSync(process.exe) ? process.exe : process.program, core);
      reading -= 1;
    }
    if (facts && files && !files.namesPid && facts.threads.length > 0 && !facts.threads.includes(pid)) {
      core = undefined;
      facts = undefined;
      if (!crashSignal) return;
    }
    const crash: Crash = { pid, program: process.program, core, signal: facts?.signal ?? crashSignal, backtrace: facts?.backtrace };
    found.push(crash);
    if (!settled) {
      settled = true;
      fail(new Error(describeCrash(crash)));
    }
  };

  const look = (): void => {
    if (stopped) return;
    const alive = [rootPid];
    for (let i = 0; i < alive.length; i++) {
      const pid = alive[i]!;
      if (!isAlive(pid)) continue;
      note(pid);
      alive.push(...childrenOf(pid));
    }
    for (const [pid, process] of watched) {
      const zombie = zombieSignal(pid);
      if (zombie) zombies.set(pid, zombie);
      if (isAlive(pid)) continue;
      watched.delete(pid);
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
      const waiting = (): boolean => found.length === 0 && !stopped && (reading > 0 || (Date.now() < deadline && !shellEndedCleanly()));
      while (waiting()) await new Promise((r) => setTimeout(r, everyMs));
      return found[0];
    },
    stop: () => {
      stopped = true;
    },
  };
}
