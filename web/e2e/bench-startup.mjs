// Start-up figures of the release shell, each run in a fresh temporary home:
// time to the page's first paint, time to the first IPC answer, and the shell
// process's resident memory once the page has loaded; then the time from the
// command ./scripts/run on an unchanged tree to the page's first paint. Beside the plain start it
// runs a bare web-view window (tools/bare_window: default settings, the same built page through
// the same scheme, answering its first call) and prints the ratio of the two first answers.
// Prints; asserts nothing.
//
//   node e2e/bench-startup.mjs [--runs N]      (needs DISPLAY; scripts/bench-startup sets one up)
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildCloudEnv } from './support/build-cloud.mjs';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.TARNWICK_DESKTOP_BIN ?? join(repoRoot, 'build', 'desktop', 'tarnwick_desktop');
const bareWindow = join(repoRoot, 'build', 'tools', 'bare_window');
const builtPage = join(repoRoot, 'web', 'dist');
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;
// The shell measures this itself, from the kernel's record of the process start.
const firstAnswerLine = /first IPC answer after (\d+) ms/;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => performance.timeOrigin + performance.now();

function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'tarnwick-bench-'));
  const home = join(root, 'home');
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    TMPDIR: join(root, 'tmp'),
    XDG_DOCUMENTS_DIR: join(home, 'Documents'),
  };
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'TMPDIR', 'XDG_DOCUMENTS_DIR']) {
    mkdirSync(env[key], { recursive: true });
  }
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

function rssMiB(pid) {
  try {
    const kib = /^VmRSS:\s+(\d+)\s+kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return kib ? Number(kib[1]) / 1024 : undefined;
  } catch {
    return undefined;
  }
}

function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) children.push(Number(entry));
    } catch {
      // gone
    }
  }
  return children;
}

/** Stops a shell and then its web processes, by process id. */
async function stopWithChildren(pid) {
  if (pid === undefined) return;
  const children = childrenOf(pid);
  await stop(pid);
  for (const child of children) await stop(child);
}

async function stop(pid) {
  if (pid === undefined) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  for (let i = 0; i < 60 && alive(pid); i++) await sleep(50);
  if (alive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function wd(method, url, body) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const parsed = JSON.parse((await response.text()) || '{}');
  if (!response.ok) throw new Error(`WebDriver ${method} ${url}: ${JSON.stringify(parsed.value)}`);
  return parsed.value;
}

/** Reads the shell's first-answer line: its own figure, and the log time measured from exec. */
function firstAnswer(output, startedMs) {
  const match = firstAnswerLine.exec(output);
  if (!match) return { shellMs: undefined, fromStartMs: undefined };
  void startedMs;
  return { shellMs: Number(match[1]), fromStartMs: Number(match[1]) };
}

/**
 * One run under WebDriver: the only way to read the page's paint timing. `command` is what the
 * wrapper becomes (the shell by default); the shell's process is found by its program file.
 */
async function automationRun(command = `'${binary}'`, extraEnv = {}) {
  const home = makeHome();
  const startFile = join(home.root, 'started');
  const pidFile = join(home.root, 'pid');
  const outFile = join(home.root, 'shell.log');
  // The driver starts this wrapper, which notes the time and its pid and then
  // becomes the shell (same process), so the start is the process's own.
  const wrapper = join(home.root, 'tarnwick_desktop');
  writeFileSync(
    wrapper,
    `#!/bin/sh\necho $$ > '${pidFile}'\ndate +%s%N > '${startFile}'\nexec ${command} "$@" > '${outFile}' 2>&1\n`,
  );
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...home.env, ...extraEnv },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  let session;
  let pid;
  try {
    for (let i = 0; i < 200; i++) {
      try {
        await wd('GET', `${base}/status`);
        break;
      } catch {
        await sleep(50);
      }
    }
    session = (
      await wd('POST', `${base}/session`, {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } } },
      })
    ).sessionId;
    const exec = (script) => wd('POST', `${base}/session/${session}/execute/sync`, { script, args: [] });
    let loaded = false;
    for (let i = 0; i < 200 && !loaded; i++) {
      loaded = await exec(
        // The front end has mounted and its boot sequence has had its answers.
        'return document.readyState === "complete" && !!document.querySelector(\'#app-frame, [data-boot-step="error"], [data-boot-step="version-error"]\');',
      );
      if (!loaded) await sleep(25);
    }
    const paint = await exec(`
      const entries = performance.getEntriesByType('paint');
      const first = entries.find((e) => e.name === 'first-paint') || entries.find((e) => e.name === 'first-contentful-paint');
      return first ? performance.timeOrigin + first.startTime : null;`);
    const wrapperPid = Number(readFileSync(pidFile, 'utf8'));
    pid = shellPidUnder(wrapperPid);
    const startedMs = Number(BigInt(readFileSync(startFile, 'utf8').trim()) / 1000n) / 1000;
    const rss = rssMiB(pid);
    // The first answer comes from the page's own start, so it is logged by now.
    const answer = firstAnswer(readFileSync(outFile, 'utf8'), startedMs);
    return { paintMs: paint === null ? undefined : paint - startedMs, ...answer, rss, loaded };
  } finally {
    if (session) await wd('DELETE', `${base}/session/${session}`).catch(() => undefined);
    await stopWithChildren(pid);
    // A wrapped command (scripts/run) ends once the shell has, and stops what it started.
    const wrapperPid = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8')) : undefined;
    for (let i = 0; i < 100 && wrapperPid !== undefined && alive(wrapperPid); i++) await sleep(50);
    await stop(wrapperPid);
    await stop(driver.pid);
    home.remove();
  }
}

/** The shell process: the wrapper itself once it became the shell, else its descendant. */
function shellPidUnder(pid) {
  const isShell = (candidate) => {
    try {
      return readFileSync(`/proc/${candidate}/cmdline`, 'utf8').split('\0')[0] === binary;
    } catch {
      return false;
    }
  };
  const queue = [pid];
  while (queue.length > 0) {
    const next = queue.shift();
    if (isShell(next)) return next;
    queue.push(...childrenOf(next));
  }
  return pid;
}


/** One run of the plain start, without automation, reading the program's output. */
async function directRun(program = binary, args = []) {
  const home = makeHome();
  const startedMs = nowMs();
  const child = spawn(program, args, { env: { ...process.env, ...home.env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let seenAtMs;
  const onData = (chunk) => {
    output += chunk.toString('utf8');
    if (seenAtMs === undefined && firstAnswerLine.test(output)) seenAtMs = nowMs();
  };
  child.stdout.on('data', onData);
  child.stderr.on('data', onData);
  try {
    for (let i = 0; i < 600 && seenAtMs === undefined && child.exitCode === null; i++) await sleep(25);
    // The answer goes to the mounted page; give it a moment to finish loading.
    await sleep(500);
    const rss = rssMiB(child.pid);
    return { paintMs: undefined, ...firstAnswer(output, startedMs), rss, loaded: seenAtMs !== undefined };
  } finally {
    await stopWithChildren(child.pid);
    home.remove();
  }
}

function median(values) {
  const sorted = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return undefined;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const cell = (v, digits = 0) => (v === undefined ? 'n/a' : v.toFixed(digits)).padStart(10);

function printTable(mode, results) {
  console.log(`\n${mode}`);
  console.log(`${'run'.padEnd(8)}${'paint ms'.padStart(10)}${'ipc ms'.padStart(10)}${'ipc* ms'.padStart(10)}${'rss MiB'.padStart(10)}`);
  results.forEach((r, i) =>
    console.log(`${String(i + 1).padEnd(8)}${cell(r.paintMs)}${cell(r.fromStartMs)}${cell(r.shellMs)}${cell(r.rss, 1)}`),
  );
  const m = (key) => median(results.map((r) => r[key]));
  console.log(`${'median'.padEnd(8)}${cell(m('paintMs'))}${cell(m('fromStartMs'))}${cell(m('shellMs'))}${cell(m('rss'), 1)}`);
}

if (!existsSync(binary)) {
  console.error(`bench-startup: no shell program at ${binary}; run scripts/build first`);
  process.exit(1);
}
if (!process.env.DISPLAY) {
  console.error('bench-startup: DISPLAY is not set (scripts/bench-startup starts a private Xvfb)');
  process.exit(1);
}

console.log(`Start-up of ${binary}, ${runs} runs per mode, each in a fresh home.`);
console.log('paint: process start to the first paint of the page (page paint timing, through WebDriver)');
console.log("ipc: process start to the shell's first IPC answer, as the shell measures it from the kernel's process start time");
console.log("ipc*: the same figure (the shell's log lines carry whole seconds only, so there is no second clock)");
console.log('rss: VmRSS of the shell process alone, web processes excluded, once the page has loaded');

const automation = [];
for (let i = 0; i < runs; i++) automation.push(await automationRun());
printTable('with --automation, under WebDriver', automation);

const direct = [];
for (let i = 0; i < runs; i++) direct.push(await directRun());
printTable('plain start (no automation; paint timing is not readable here)', direct);

if (existsSync(bareWindow) && existsSync(join(builtPage, 'index.html'))) {
  // Alternating with a plain start of the shell each round, so that both see the same machine.
  const bare = [];
  const shellAgain = [];
  for (let i = 0; i < runs; i++) {
    bare.push(await directRun(bareWindow, [builtPage]));
    shellAgain.push(await directRun());
  }
  printTable('bare web-view window (tools/bare_window, default settings, same page and scheme)', bare);
  printTable('plain start of the shell, alternating with the bare window', shellAgain);
  const ours = median(shellAgain.map((r) => r.shellMs));
  const theirs = median(bare.map((r) => r.shellMs));
  if (ours !== undefined && theirs !== undefined && theirs > 0) {
    console.log(`first IPC answer, median: shell ${ours.toFixed(0)} ms, bare window ${theirs.toFixed(0)} ms, ratio ${(ours / theirs).toFixed(2)} (target <= 0.50)`);
  }
} else {
  console.log('\nbare window: build/tools/bare_window or web/dist is missing (scripts/build makes both); left out');
}

// The command a developer types, on an unchanged tree: setup and both builds have nothing to do.
const runScript = join(repoRoot, 'scripts', 'run');
const scriptEnv = buildCloudEnv(repoRoot);
const settle = spawnSync('bash', ['-c', `'${join(repoRoot, 'scripts', 'setup')}' && '${join(repoRoot, 'scripts', 'build')}'`], {
  env: { ...process.env, ...scriptEnv },
  stdio: 'ignore',
});
if (settle.status !== 0) {
  console.log('\n./scripts/run: setup or build failed; no figures');
} else {
  const viaScript = [];
  for (let i = 0; i < runs; i++) viaScript.push(await automationRun(`'${runScript}'`, scriptEnv));
  console.log('\nno-op ./scripts/run (paint: from the command to the first paint of the page)');
  printTable('./scripts/run --automation, under WebDriver, unchanged tree', viaScript);
}

if ([...automation, ...direct].some((r) => r.shellMs === undefined)) {
  console.log('\nn/a under ipc: the shell logged no "first IPC answer after N ms" line.');
}
