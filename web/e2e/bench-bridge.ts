// The bridge's round trip in the real shell beside a bare script-message handler in the same web
// view (desktop/tests/support/bare_bridge), and beside the same bare handler with the steps of the
// shell's bridge added one at a time: the answer handed over from an idle source, the hop between
// the page's world and the bindings' isolated world with the JSON made and read on the way, the
// shell's call envelope read and its reply written; and the shell's own bindings (web/src/ipc/
// bridge.ts, both halves) with the envelope read and the answer handed over from an idle source,
// as the shell hands it over. What that last one leaves to the shell is the shell's own dispatch
// (permission check, facility, responder) and the page it runs in.
// The shell's call is `plugin:app|version`, which does nothing but answer a constant. Each figure
// is the median batch of 2,000 round trips (after 200 not counted), in milliseconds per call; the
// rounds take the sides in a turning order. Prints figures; asserts nothing.
//
//   vite-node e2e/bench-bridge.ts [--rounds N] [--calls N]
// Needs DISPLAY (scripts/bench-bridge starts a private Xvfb) and the build (scripts/build).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { counted } from '../test-support/benchSize';
import { startShell } from './support';

const option = (name: string, fallback: number): number => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = option('--rounds', counted(5, 1));
const calls = option('--calls', counted(2000, 100));
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const bare = join(resolve(dirname(fileURLToPath(import.meta.url)), '..', '..'), 'build', 'desktop', 'tests', 'support', 'bare_bridge');
if (!existsSync(bare)) throw new Error(`no ${bare}; build first (scripts/build)`);

// The timing loop, run as it stands in the shell's page and in the bare one, each with its own `call`.
const LOOP = `
  const calls = args[0];
  for (let i = 0; i < 200; i++) await call();
  const batches = [];
  for (let b = 0; b < 10; b++) {
    const start = performance.now();
    for (let i = 0; i < calls / 10; i++) await call();
    batches.push((performance.now() - start) / (calls / 10));
  }
  batches.sort((a, b) => a - b);
  return batches[5];`;
const SHELL_LOOP = `const call = () => window.__TARNWICK_IPC__.invoke('plugin:app|version');\n${LOOP}`;

const ladder: Array<[string, string[]]> = [
  ['bare handler, answered at once (the anchor)', []],
  ['+ answered from an idle source', ['--idle']],
  ['+ the hop between worlds, JSON made and read', ['--world']],
  ['+ both', ['--world', '--idle']],
  ['+ both and the shell\'s envelope read and reply written', ['--world', '--idle', '--wire']],
  ['the shell\'s own bindings (both halves) in place of the small hop, envelope read, answered from an idle source', ['--bindings', '--idle']],
];

function bareRun(flags: string[]): number {
  const run = spawnSync(bare, ['--loop', LOOP, '--calls', String(calls), ...flags], { encoding: 'utf8', timeout: 180_000 });
  const value = Number(run.stdout.trim());
  if (run.status !== 0 || !Number.isFinite(value)) throw new Error(`bare_bridge ${flags.join(' ')} gave no figure (status ${run.status}): ${run.stderr}`);
  return value;
}

const shell = await startShell();
try {
  await shell.driver.setTimeouts({ script: 600_000 });
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'the page');
  console.log(`load average at start: ${load()}`);
  console.log(`Bridge round trip, ${calls} calls per figure, ${rounds} rounds in a turning order (ms per call):`);
  const figures: number[][] = [[], ...ladder.map(() => [])];
  const sides = [async () => figures[0]!.push(await shell.driver.value<number>(SHELL_LOOP, [calls])), ...ladder.map(([, flags], at) => async () => figures[at + 1]!.push(bareRun(flags)))];
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < sides.length; i++) await sides[(round + i) % sides.length]!();
    console.log(`  round ${round + 1} of ${rounds} done, load ${load()}`);
  }
  const anchor = figures[1]!;
  const line = (what: string, values: number[]): string =>
    `  ${what}: median ${median(values).toFixed(3)} ms (min ${Math.min(...values).toFixed(3)}),` +
    ` ${(median(values) / median(anchor)).toFixed(2)}x the anchor by medians (${(Math.min(...values) / Math.min(...anchor)).toFixed(2)}x by minimums)`;
  console.log(line('the shell, plugin:app|version through the page bindings', figures[0]!) + ' (target <= 1.3x)');
  ladder.forEach(([what], at) => console.log(line(what, figures[at + 1]!)));
  console.log(`load average at end: ${load()}`);
} finally {
  await shell.stop();
}
