// Runs every real-shell test (e2e/*.e2e.ts) one file at a time and exits with
// their status. Without a display it runs itself under a private Xvfb.
// On a machine with cores to spare (six or more that this may use, or
// TARNWICK_SHELL_LANES=2) the files run in two lanes, each one file at a time:
// those that start the stand-in cloud on the build's fixed port, and beside them
// the rest on a display of their own. The second lane's output follows the first's.
import { spawn, spawnSync } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repoRoot = resolve(webDir, '..');

if (!process.env.DISPLAY) {
  const underXvfb = spawnSync(join(repoRoot, 'scripts', 'with-xvfb'), [process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
  });
  process.exit(underXvfb.status ?? 1);
}

const vitest = join(webDir, 'node_modules', '.bin', 'vitest');
const vitestArgs = ['run', '--config', 'vitest.e2e.config.ts'];
const filters = process.argv.slice(2);
const lanes = Number(process.env.TARNWICK_SHELL_LANES) || (availableParallelism() >= 6 ? 2 : 1);

if (lanes < 2 || filters.length > 0) {
  const result = spawnSync(vitest, [...vitestArgs, ...filters], { cwd: webDir, stdio: 'inherit' });
  process.exit(result.status ?? 1);
}

// A file may hold the cloud's port when it names the cloud, a start that signs in or the whole
// app, or scripts/run: the rule errs towards the cloud's lane, where files run as they always did.
const holdsCloud = /cloud|startApp|sign(ed)?In|scripts[/'", ]+run\b/i;
const files = readdirSync(join(webDir, 'e2e'))
  .filter((name) => name.endsWith('.e2e.ts'))
  .sort()
  .map((name) => `e2e/${name}`);
const cloudFiles = files.filter((file) => holdsCloud.test(readFileSync(join(webDir, file), 'utf8')));
const otherFiles = files.filter((file) => !cloudFiles.includes(file));

/**
 * Runs one lane's files, and none when it has none (vitest given no file would run them all);
 * resolves with its exit status and, when collected, its output.
 */
function lane(laneFiles, { collect, ownDisplay }) {
  if (laneFiles.length === 0) return Promise.resolve({ status: 0, output: '' });
  const [command, args] = ownDisplay
    ? [join(repoRoot, 'scripts', 'with-xvfb'), [vitest, ...vitestArgs, ...laneFiles]]
    : [vitest, [...vitestArgs, ...laneFiles]];
  const child = spawn(command, args, { cwd: webDir, stdio: ['ignore', collect ? 'pipe' : 'inherit', collect ? 'pipe' : 'inherit'] });
  const output = [];
  child.stdout?.on('data', (chunk) => output.push(chunk));
  child.stderr?.on('data', (chunk) => output.push(chunk));
  return new Promise((done) => {
    child.on('error', (error) => done({ status: 1, output: `could not start the lane: ${error.message}\n` }));
    child.on('close', (code, signal) => done({ status: code ?? (signal ? 1 : 0), output: Buffer.concat(output).toString() }));
  });
}

const [first, second] = await Promise.all([
  lane(cloudFiles, { collect: false, ownDisplay: false }),
  lane(otherFiles, { collect: true, ownDisplay: true }),
]);
if (otherFiles.length > 0) {
  process.stdout.write(`\n== the files that start no stand-in cloud, beside the others on a display of their own:\n`);
  process.stdout.write(second.output);
}
process.exit(first.status || second.status);
