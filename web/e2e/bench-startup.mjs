// Start-up figures of the whole application: the release shell with the stand-in engine, the real
// companion and the shipped resources beside it, against the stand-in cloud on the build's port.
// Each run starts in a fresh temporary home unless said otherwise. The rounds alternate the shell's
// starts with the bare web view's (its first paint, and its memory, read beside the shell's at the
// same moment: a second after the first paint). Prints one line per run and a median line per
// figure; asserts nothing about speed, but ends with 1 when a part failed or a figure could not be
// read, after printing the rest.
//
//   node e2e/bench-startup.mjs [--runs N]      (needs DISPLAY; scripts/bench-startup sets one up)
//
// Times are milliseconds from the shell's process start (the kernel's record, or the moment the
// program was executed). They are taken from outside: the page's paint timing and its own clock
// read back through WebDriver, the shell's "first IPC answer after N ms" line, and the moment the
// page showed a state (a mutation observer installed at the first look notes the page's time).
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startCloud } from '../../tools/cloud/cloud.mjs';
import { buildCloudEnv } from './support/build-cloud.mjs';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = join(repoRoot, 'build');
const shellBuild = process.env.TARNWICK_DESKTOP_BIN ?? join(buildDir, 'desktop', 'tarnwick_desktop');
const bareWebview = join(buildDir, 'desktop', 'tests', 'support', 'bare_webview');
const builtPage = join(repoRoot, 'web', 'dist');
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;
const cloudPort = Number(buildCloudEnv(repoRoot).TARNWICK_DEV_CLOUD_PORT ?? 0);
// The shell measures this itself, from the kernel's record of the process start.
const firstAnswerLine = /first IPC answer after (\d+) ms/;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Parts that failed or figures that could not be read: printed as they happen, and the run ends
// with 1 once it has printed the rest, so that no part's failure passes for figures.
const failures = [];
const fail = (what) => {
  failures.push(what);
  console.log(`FAILED: ${what}`);
};
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const nowMs = () => performance.timeOrigin + performance.now();

for (const [what, path] of [
  ['shell program', shellBuild],
  ['stand-in engine', join(buildDir, 'tools', 'engine_standin')],
  ['companion', join(buildDir, 'pellkin', 'pellkin')],
  ['shipped resources', join(buildDir, 'desktop', 'resources')],
]) {
  if (!existsSync(path)) {
    console.error(`bench-startup: no ${what} at ${path}; run scripts/build first`);
    process.exit(1);
  }
}
if (!process.env.DISPLAY) {
  console.error('bench-startup: DISPLAY is not set (scripts/bench-startup starts a private Xvfb)');
  process.exit(1);
}
if (!cloudPort) {
  console.error('bench-startup: the build points at a cloud other than the stand-in; build with TARNWICK_DEV_CLOUD_PORT');
  process.exit(1);
}

// The application's folder, as ./scripts/run lays it out: the program, `engine` beside it, the
// companion under binaries/, and the shipped resources.
const appDir = mkdtempSync(join(tmpdir(), 'tarnwick-bench-app-'));
const binary = join(appDir, 'tarnwick_desktop');
copyFileSync(shellBuild, binary);
copyFileSync(join(buildDir, 'tools', 'engine_standin'), join(appDir, 'engine'));
mkdirSync(join(appDir, 'binaries', 'pellkin'), { recursive: true });
copyFileSync(join(buildDir, 'pellkin', 'pellkin'), join(appDir, 'binaries', 'pellkin', 'pellkin'));
for (const program of ['tarnwick_desktop', 'engine', 'binaries/pellkin/pellkin']) chmodSync(join(appDir, program), 0o755);
cpSync(join(buildDir, 'desktop', 'resources'), join(appDir, 'resources'), { recursive: true });

function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'tarnwick-bench-'));
  const home = join(root, 'home');
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    TMPDIR: join(root, 'tmp'),
    XDG_DOCUMENTS_DIR: join(home, 'Documents'),
  };
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'TMPDIR', 'XDG_DOCUMENTS_DIR']) mkdirSync(env[key], { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // The guide tour covers the landing page; mark it shown, as the tests do.
  const appData = join(env.XDG_CONFIG_HOME, 'com.velbra.tarnwick-desktop');
  mkdirSync(appData, { recursive: true });
  writeFileSync(join(appData, 'guide_flag.json'), JSON.stringify({ '1.5.0': true }));
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

/** VmRSS and RssAnon of a process, in MiB. */
function memoryOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)\\s+kB`, 'm').exec(status)?.[1] ?? NaN) / 1024;
    const known = (value) => (Number.isFinite(value) ? value : undefined);
    return { rss: known(field('VmRSS')), anon: known(field('RssAnon')) };
  } catch {
    return { rss: undefined, anon: undefined };
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** The sum over the shell's web processes (its children named WebKit…). */
function webMemoryOf(shellPid) {
  const web = childrenOf(shellPid).filter((pid) => comm(pid).startsWith('WebKit'));
  let rss = 0;
  let anon = 0;
  for (const pid of web) {
    const m = memoryOf(pid);
    // A process that could not be read leaves the sum unknown rather than smaller.
    if (!Number.isFinite(m.rss) || !Number.isFinite(m.anon)) return { webRss: undefined, webAnon: undefined };
    rss += m.rss;
    anon += m.anon;
  }
  return web.length ? { webRss: rss, webAnon: anon } : { webRss: undefined, webAnon: undefined };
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

function groupOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
  } catch {
    return undefined;
  }
}

/** Stops a shell, then its children (web processes, the engine's and the companion's groups), by id. */
async function stopWithChildren(pid) {
  if (pid === undefined) return;
  const children = childrenOf(pid);
  const groups = children.map(groupOf).filter((g) => g !== undefined && g !== groupOf(process.pid));
  await stop(pid);
  for (const child of children) await stop(child);
  for (const group of new Set(groups)) {
    try {
      process.kill(-group, 'SIGKILL');
    } catch {
      // gone
    }
  }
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

const shellAnswerMs = (output) => {
  const match = firstAnswerLine.exec(output);
  return match ? Number(match[1]) : undefined;
};

// The engine's health wait passes with the first health request the engine answers: the stand-in
// engine prints each request it takes, and the shell passes its lines on.
const healthLine = /method=GET path=\/global\/health/;

/** Notes the wall-clock moment `pattern` first appears in the file at `path`, polling every 10 ms. */
function watchFor(path, pattern) {
  let seenAt;
  const timer = setInterval(() => {
    try {
      if (seenAt === undefined && pattern.test(readFileSync(path, 'utf8'))) seenAt = nowMs();
    } catch {
      // not there yet
    }
  }, 10);
  return { seenAt: () => seenAt, stop: () => clearInterval(timer) };
}

// States the page shows, noted in the page's own wall clock the first time each is seen. What
// already holds at the first look is noted with `early`, since its moment is unknown.
const STATES = {
  signIn: '.login-page',
  appReady: '#app-frame',
  landing: '.chat-input-page textarea',
};
const OBSERVE = `
  if (!window.__bench) {
    const seen = (window.__bench = { early: [] });
    const states = ${JSON.stringify(STATES)};
    const note = (first) => {
      const at = performance.timeOrigin + performance.now();
      for (const [name, selector] of Object.entries(states)) {
        if (name in seen || !document.querySelector(selector)) continue;
        seen[name] = at;
        if (first) seen.early.push(name);
        // Painted: the frame after the one that laid it out.
        if (name === 'landing') requestAnimationFrame(() => requestAnimationFrame(() => (seen.landingPainted = performance.timeOrigin + performance.now())));
      }
    };
    new MutationObserver(() => note(false)).observe(document, { subtree: true, childList: true, attributes: true });
    note(true);
  }
  const entries = performance.getEntriesByType('paint');
  const first = entries.find((e) => e.name === 'first-paint') || entries.find((e) => e.name === 'first-contentful-paint');
  return { ...window.__bench, paint: first ? performance.timeOrigin + first.startTime : null };`;

/**
 * One run under WebDriver (the only way to read the page's paint timing): `command` is what the
 * wrapper becomes, the application's shell by default, in `home` (a fresh one unless given).
 * `until` names the state that ends the run; `act` may drive the page before it ends.
 */
async function automationRun({ command = `'${binary}'`, extraEnv = {}, home: given, until = 'signIn', act } = {}) {
  const home = given ?? makeHome();
  const startFile = join(home.root, 'started');
  const pidFile = join(home.root, 'pid');
  const outFile = join(home.root, 'shell.log');
  // A home used again keeps the last run's output until the wrapper starts: not this run's lines.
  rmSync(outFile, { force: true });
  // The driver starts this wrapper, which notes the time and its pid and then becomes the
  // program (the same process), so the start is the process's own.
  const wrapper = join(home.root, 'tarnwick_desktop');
  writeFileSync(wrapper, `#!/bin/sh\necho $$ > '${pidFile}'\ndate +%s%N > '${startFile}'\nexec ${command} "$@" > '${outFile}' 2>&1\n`);
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...process.env, ...home.env, ...extraEnv }, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const health = watchFor(outFile, healthLine);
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
    const exec = (script, args = []) => wd('POST', `${base}/session/${session}/execute/sync`, { script, args });
    // The memory a second after the first paint, the moment the bare web view's is read at.
    let atPaint;
    const sampleAtPaint = (seen) => {
      if (atPaint !== undefined || !seen.paint || nowMs() < seen.paint + 1000 || !existsSync(pidFile)) return;
      atPaint = atPaintMemory(shellPidUnder(Number(readFileSync(pidFile, 'utf8'))));
    };
    let seen = {};
    for (let i = 0; i < 2400 && (!(until in seen) || (seen.paint && atPaint === undefined)); i++) {
      seen = await exec(OBSERVE);
      sampleAtPaint(seen);
      if (!(until in seen) || (seen.paint && atPaint === undefined)) await sleep(25);
    }
    if (act) seen = { ...seen, ...(await act(exec)) };
    if (until === 'landing') for (let i = 0; i < 200 && !('landingPainted' in seen); i++) seen = await exec(OBSERVE);
    const startedMs = Number(BigInt(readFileSync(startFile, 'utf8').trim()) / 1000n) / 1000;
    pid = shellPidUnder(Number(readFileSync(pidFile, 'utf8')));
    // Memory once the page has loaded and settled a moment.
    await sleep(1000);
    const { rss, anon } = memoryOf(pid);
    const figure = (name) => (name in seen && !seen.early.includes(name) ? seen[name] - startedMs : undefined);
    return {
      paint: seen.paint ? seen.paint - startedMs : undefined,
      ipc: shellAnswerMs(readFileSync(outFile, 'utf8')),
      health: health.seenAt() === undefined ? undefined : health.seenAt() - startedMs,
      signIn: figure('signIn'),
      appReady: figure('appReady'),
      landing: 'landingPainted' in seen ? seen.landingPainted - startedMs : undefined,
      rss,
      anon,
      ...webMemoryOf(pid),
      ...atPaint,
    };
  } finally {
    health.stop();
    if (session) await wd('DELETE', `${base}/session/${session}`).catch(() => undefined);
    await stopWithChildren(pid);
    // A wrapped command (scripts/run) ends once the shell has, and stops what it started.
    const wrapperPid = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8')) : undefined;
    for (let i = 0; i < 100 && wrapperPid !== undefined && alive(wrapperPid); i++) await sleep(50);
    await stop(wrapperPid);
    await stop(driver.pid);
    if (!given) home.remove();
  }
}

/** The shell process: the wrapper itself once it became the shell, else its descendant. */
function shellPidUnder(pid) {
  const isShell = (candidate) => {
    try {
      return comm(candidate) === 'tarnwick_deskto' || readFileSync(`/proc/${candidate}/cmdline`, 'utf8').split('\0')[0].endsWith('/tarnwick_desktop');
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

/** The program's and its web processes' memory, under the names of the figures a second after the first paint. */
function atPaintMemory(pid) {
  const program = memoryOf(pid);
  const web = webMemoryOf(pid);
  return { paintRss: program.rss, paintAnon: program.anon, paintWebRss: web.webRss, paintWebAnon: web.webAnon };
}

/** One plain start, without automation: the shell's first answer and memory, read from outside. */
async function plainRun() {
  const home = makeHome();
  const startedMs = nowMs();
  const child = spawn(binary, [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let healthAt;
  const onData = (chunk) => {
    output += chunk.toString('utf8');
    if (healthAt === undefined && healthLine.test(output)) healthAt = nowMs();
  };
  child.stdout.on('data', onData);
  child.stderr.on('data', onData);
  try {
    for (let i = 0; i < 2400 && !firstAnswerLine.test(output) && child.exitCode === null; i++) await sleep(25);
    // The page goes on to the sign-in page; the engine's health wait is part of that.
    for (let i = 0; i < 1200 && !output.includes('步骤 7/7') && child.exitCode === null; i++) await sleep(25);
    await sleep(1000);
    return { ipc: shellAnswerMs(output), health: healthAt === undefined ? undefined : healthAt - startedMs, ...memoryOf(child.pid), ...webMemoryOf(child.pid) };
  } finally {
    await stopWithChildren(child.pid);
    home.remove();
  }
}

/**
 * The baseline: the bare web view's own figure, process start to first paint, and its memory
 * read as the shell's is (a moment after the page showed, the program and its web processes).
 */
async function bareRun() {
  const home = makeHome();
  const child = spawn(bareWebview, [builtPage, '--hold'], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk.toString('utf8')));
  try {
    for (let i = 0; i < 2800 && !output.includes('\n') && child.exitCode === null; i++) await sleep(25);
    const value = Number(output.trim().split('\n')[0]);
    if (!output.includes('\n') || !Number.isFinite(value)) return { paint: undefined };
    await sleep(1000);
    return { paint: value, ...atPaintMemory(child.pid) };
  } finally {
    await stopWithChildren(child.pid);
    home.remove();
  }
}

/** Signs in on the sign-in page as a user does, with the code the stand-in issued. */
function signIn(cloud) {
  return async (exec) => {
    const phone = '13800138000';
    const set = `const input = document.querySelector(arguments[0]); input.value = arguments[1]; input.dispatchEvent(new Event('input', { bubbles: true })); return null;`;
    const press = `document.querySelector(arguments[0]).click(); return null;`;
    const before = cloud.codes().length;
    await exec(set, ['.login-phone input', phone]);
    await exec(press, ['.login-send']);
    let code;
    for (let i = 0; i < 600 && !code; i++) {
      code = cloud.codes().slice(before).filter((c) => c.phone === phone).at(-1)?.code;
      if (!code) await sleep(100);
    }
    if (!code) throw new Error('the stand-in cloud issued no SMS code');
    await exec(set, ['.login-captcha input', code]);
    await exec(press, ['.login-agree-box']);
    await exec(press, ['.login-submit']);
    for (let i = 0; i < 2400; i++) {
      if (await exec(`return document.querySelector('.chat-input-page textarea') !== null;`)) return {};
      await sleep(50);
    }
    throw new Error('the landing page did not show after signing in');
  };
}

function median(values) {
  const sorted = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return undefined;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const FIGURES = {
  paint: ['first paint', 'ms', 0],
  ipc: ['first IPC answer', 'ms', 0],
  health: ['engine health wait passed', 'ms', 0],
  signIn: ['sign-in page shown', 'ms', 0],
  appReady: ['App ready', 'ms', 0],
  landing: ['landing page painted', 'ms', 0],
  rss: ['program VmRSS', 'MiB', 1],
  anon: ['program RssAnon', 'MiB', 1],
  webRss: ['web processes VmRSS', 'MiB', 1],
  webAnon: ['web processes RssAnon', 'MiB', 1],
  paintRss: ['program VmRSS 1 s after first paint', 'MiB', 1],
  paintAnon: ['program RssAnon 1 s after first paint', 'MiB', 1],
  paintWebRss: ['web processes VmRSS 1 s after first paint', 'MiB', 1],
  paintWebAnon: ['web processes RssAnon 1 s after first paint', 'MiB', 1],
};
const shown = (v, digits) => (v === undefined ? 'n/a' : v.toFixed(digits));

/** One line per run, then a median line per figure; returns the medians. */
function report(title, results, keys) {
  console.log(`\n${title}`);
  results.forEach((r, i) => console.log(`  run ${i + 1}: ${keys.map((k) => `${FIGURES[k][0]} ${shown(r[k], FIGURES[k][2])} ${FIGURES[k][1]}`).join(', ')}`));
  const medians = {};
  for (const k of keys) {
    const missing = results.filter((r) => typeof r[k] !== 'number' || !Number.isFinite(r[k])).length;
    if (missing > 0 || results.length === 0) fail(`${title}: ${FIGURES[k][0]} not measured in ${missing} of ${results.length} runs`);
    medians[k] = median(results.map((r) => r[k]));
    console.log(`  median ${FIGURES[k][0]}: ${shown(medians[k], FIGURES[k][2])} ${FIGURES[k][1]}`);
  }
  return medians;
}

const cpus = /^Cpus_allowed_list:\s*(.*)$/m.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';
console.log(`Start-up of the whole application (${shellBuild}), ${runs} runs per part, on CPUs ${cpus}.`);
console.log('Times from the shell\'s process start: first paint (paint timing), first IPC answer (the shell\'s line),');
console.log('the engine health wait passing (the engine\'s first health request, in the shell\'s output), the sign-in page shown,');
console.log('App ready and the landing page painted (the page\'s states, in its own clock); memory once the page has loaded.');
console.log('Each round takes the bare web view, the fresh home, the signed-in home and the plain start in turn, in a turning order.');
console.log(`load average at start: ${load()}`);

let cloud;
try {
  cloud = await startCloud({ port: cloudPort, keyDir: join(buildDir, 'dev-cloud'), print: () => undefined });
} catch (error) {
  console.error(`bench-startup: the stand-in cloud needs port ${cloudPort}, which the build points at: ${String(error)}`);
  process.exit(1);
}

// The parts of each round, taken in turn and in a turning order from round to round, so that
// the shell and its baseline see the same machine.
const MEMORY = ['rss', 'anon', 'webRss', 'webAnon'];
const PAINT_MEMORY = ['paintRss', 'paintAnon', 'paintWebRss', 'paintWebAnon'];
try {
  const fresh = [];
  const bare = [];
  const signed = [];
  const plain = [];
  // A home signed in once before the rounds: each start there signs in by refresh.
  const signedHome = makeHome();
  let signedReady = false;
  try {
    await automationRun({ home: signedHome, until: 'signIn', act: signIn(cloud) });
    signedReady = true;
  } catch (error) {
    fail(`home signed in once: ${String(error)}; no figures of the signed-in start`);
  }
  const hasBaseline = existsSync(bareWebview) && existsSync(join(builtPage, 'index.html'));
  const parts = [
    ...(hasBaseline ? [async () => bare.push(await bareRun())] : []),
    async () => fresh.push(await automationRun()),
    ...(signedReady ? [async () => signed.push(await automationRun({ home: signedHome, until: 'landing' }))] : []),
    async () => plain.push(await plainRun()),
  ];
  try {
    for (let round = 0; round < runs; round++) {
      for (let i = 0; i < parts.length; i++) await parts[(round + i) % parts.length]();
      console.log(`  round ${round + 1} of ${runs} done, load average ${load()}`);
    }
  } finally {
    signedHome.remove();
  }

  const freshMedians = report('fresh home, --automation under WebDriver, to the sign-in page', fresh, ['paint', 'ipc', 'health', 'signIn', ...MEMORY, ...PAINT_MEMORY]);
  if (hasBaseline) {
    const bareMedians = report('baseline: bare_webview, the same built page from a custom scheme (its own figure)', bare, ['paint', ...PAINT_MEMORY]);
    if (freshMedians.paint !== undefined && bareMedians.paint) {
      console.log(`  first paint, median: shell ${freshMedians.paint.toFixed(0)} ms, bare web view ${bareMedians.paint.toFixed(0)} ms, ratio ${(freshMedians.paint / bareMedians.paint).toFixed(2)} (target <= 1.5)`);
    }
    const both = (key) => `${FIGURES[key][0]} ${shown(freshMedians[key], 1)} / ${shown(bareMedians[key], 1)} MiB`;
    console.log(`  memory, median, the shell (fresh home) / the bare web view, both read a second after their first paint: ${PAINT_MEMORY.map(both).join(', ')}`);
  } else {
    fail(`baseline: ${bareWebview} or web/dist is missing (scripts/build makes both); no baseline figures`);
  }
  if (signedReady) report('home signed in once, --automation under WebDriver, boot by refresh', signed, ['paint', 'ipc', 'health', 'appReady', 'landing', ...MEMORY]);
  report('fresh home, plain start (no automation; the page\'s timings are not readable here; health from the spawn)', plain, ['ipc', 'health', ...MEMORY]);
} finally {
  await cloud.close();
}

// The command a developer types, on an unchanged tree: setup and both builds have nothing to do.
// Its runs come after the others, as it starts the stand-in cloud of its own on the build's port.
const runScript = join(repoRoot, 'scripts', 'run');
const scriptEnv = buildCloudEnv(repoRoot);
const settle = spawnSync('bash', ['-c', `'${join(repoRoot, 'scripts', 'setup')}' && '${join(repoRoot, 'scripts', 'build')}'`], {
  env: { ...process.env, ...scriptEnv },
  stdio: 'ignore',
});
if (settle.status !== 0) {
  fail('./scripts/run: setup or build failed; no figures');
} else {
  const viaScript = [];
  // The shell's line with its first IPC answer is an info line, which the command shows on the
  // terminal only when asked to show every line.
  for (let i = 0; i < runs; i++) viaScript.push(await automationRun({ command: `'${runScript}'`, extraEnv: { ...scriptEnv, TARNWICK_TERMINAL_LOG: 'everything' } }));
  report('no-op ./scripts/run --automation under WebDriver, unchanged tree (first paint and sign-in from the command, the IPC answer from the shell\'s start)', viaScript, ['paint', 'ipc', 'signIn', 'rss', 'anon']);
}

// What the page loads before its first route, and the lazily loaded pages.
console.log('\nentry figures (npm run bench:entry)');
const entry = spawnSync('npm', ['run', '--silent', 'bench:entry'], { cwd: join(repoRoot, 'web'), env: { ...process.env, ...scriptEnv }, encoding: 'utf8' });
for (const line of `${entry.stdout}${entry.stderr}`.split('\n').filter(Boolean)) console.log(`  ${line}`);
if (entry.status !== 0) fail(`entry figures: npm run bench:entry ended with ${entry.status ?? entry.signal}`);

console.log(`\nload average at end: ${load()}`);
rmSync(appDir, { recursive: true, force: true });
if (failures.length > 0) {
  console.log(`\n${failures.length} part(s) failed:\n${failures.map((f) => `  ${f}`).join('\n')}`);
  process.exit(1);
}
