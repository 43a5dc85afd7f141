// The workspace tree as a user meets it in the real shell: the panel's refresh lists the folder
// through the shell's `read_dir` over the bridge and draws the rows; beside it the listing alone
// through the bridge (the page's `readDir`, to its entries), and the anchor: a plain directory
// read of the same folder in this Node process, `readdirSync` with the entries' types, into the
// same four-member entries the page gets. And the floor of the bridge's path: the same plain read
// done by a bare script-message handler in a bare web view (desktop/tests/support/bare_bridge
// --listing), answered at once in the listing's compact text and read into the same entries by
// its page, which is what the anchor itself costs when its answer has to reach a page. Folders of 500, 5,000 and 50,000 entries; the three are
// taken in turn within each round, in a turning order. Prints the median and the minimum of each
// figure and the load; fails when a figure could not be measured (a count that does not match).
//
//   vite-node e2e/bench-workspace-tree.ts [--rounds N] [--sizes 500,5000]
// Needs DISPLAY (scripts/bench-workspace starts a private Xvfb) and the build (scripts/build).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sendPrompt, startApp } from './support/app';
import { bindingsScript } from './support/bindings';
import { signInInShell } from './support/standins';
import { counted, sized } from '../test-support/benchSize';

const option = (name: string, fallback: string): string => {
  const at = process.argv.indexOf(name);
  return at > 0 ? (process.argv[at + 1] ?? fallback) : fallback;
};
const rounds = Number(option('--rounds', String(counted(5, 1))));
const sizes = option('--sizes', sized(['500', '5000', '50000']).join(',')).split(',').map(Number);
const load = (): string => loadavg().map((l) => l.toFixed(2)).join(' ');
const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const ms = (value: number): string => `${value.toFixed(1)} ms`;
const spread = (values: number[]): string => `median ${ms(median(values))} (min ${ms(Math.min(...values))})`;
// What the user waits for, by the folder's size.
const refreshTarget = (size: number): string => (size >= 50_000 ? ' (target <= 1,000 ms)' : size >= 5_000 ? ' (target <= 200 ms)' : '');
const entryName = (i: number): string => (i % 100 === 0 ? `quarterly-report-${i}.md` : `note-${String(i).padStart(5, '0')}.txt`);

// The panel shows the folder "live"; each measured folder is renamed into its place, with an empty
// one there in between, so that every measured refresh draws all its rows anew.
const space = mkdtempSync(join(tmpdir(), 'tarnwick-bench-tree-'));
const live = join(space, 'live');
const parked = join(space, 'parked-empty');
const tree = (size: number): string => join(space, `tree-${size}`);
for (const size of sizes) {
  mkdirSync(tree(size));
  for (let i = 0; i < size; i++) writeFileSync(join(tree(size), entryName(i)), '');
}
mkdirSync(live);

/** A plain directory read of `path`, into the entries the page gets. */
function plainRead(path: string): { ms: number; count: number } {
  const start = performance.now();
  const entries = readdirSync(path, { withFileTypes: true }).map((e) => ({
    isDirectory: e.isDirectory(),
    isFile: e.isFile(),
    isSymlink: e.isSymbolicLink(),
    name: e.name,
  }));
  return { ms: performance.now() - start, count: entries.length };
}

const bare = join(resolve(dirname(fileURLToPath(import.meta.url)), '..', '..'), 'build', 'desktop', 'tests', 'support', 'bare_bridge');
if (!existsSync(bare)) throw new Error(`no ${bare}; build first (scripts/build)`);

/** The floor: the folder read by a bare handler and read into the entries by a bare page (warm, then timed once). */
function floorRead(path: string): { ms: number; count: number } {
  const loop = `
    const read = async () => {
      const start = performance.now();
      const text = JSON.parse(await call()).v;
      const entries = [];
      for (let at = 0; at < text.length; ) {
        const end = text.indexOf('/', at);
        const kind = text.charCodeAt(at);
        entries.push({ name: text.slice(at + 1, end), isFile: kind === 102, isDirectory: kind === 100, isSymlink: kind === 108 });
        at = end + 1;
      }
      return [performance.now() - start, entries.length];
    };
    for (let i = 0; i < 3; i++) await read();
    return (await read()).join(' ');`;
  const run = spawnSync(bare, ['--listing', path, '--loop', loop, '--calls', '10'], { encoding: 'utf8', timeout: 180_000 });
  const [ms, count] = run.stdout.trim().split(' ').map(Number);
  if (run.status !== 0 || !Number.isFinite(ms) || !Number.isFinite(count)) throw new Error(`bare_bridge --listing gave no figure (status ${run.status}): ${run.stderr}`);
  return { ms: ms!, count: count! };
}

// In the page: the listing alone, through the bindings the front end uses; warmed as the floor's
// page is (three reads, then the one timed), since this copy of the bindings runs for nothing else.
const LIST = `
  for (let i = 0; i < 3; i++) await window.__ipcUnderTest.fs.readDir(args[0]);
  const start = performance.now();
  const entries = await window.__ipcUnderTest.fs.readDir(args[0]);
  return { ms: performance.now() - start, count: entries.length };`;

// In the page: the tree's refresh pressed, to its rows painted.
const REFRESH = `
  const expected = args[0];
  const rows = () => Number(document.querySelector('.file-tree .vexlo-tree')?.dataset.rows ?? -1);
  // A frame first: whatever the window had to paint before (a bare window of the floor closing
  // over it, say) is not counted in the refresh.
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const start = performance.now();
  await new Promise((done) => {
    const watcher = new MutationObserver(() => {
      if (rows() !== expected) return;
      watcher.disconnect();
      done();
    });
    watcher.observe(document.querySelector('.file-tree'), { childList: true, subtree: true, attributes: true });
    document.querySelector('.file-tree-refresh').click();
  });
  const listed = performance.now();
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return { ms: performance.now() - start, toRows: listed - start, drawn: document.querySelectorAll('.file-tree .vexlo-tree-node').length };`;

const app = await startApp();
const { shell } = app;
try {
  await shell.driver.setTimeouts({ script: 600_000 });
  await signInInShell(shell, app.cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', 900);
  renameSync(live, parked);
  renameSync(tree(sizes[0]!), live);
  await sendPrompt(shell, `[file ${live}]`, { scope: '.chat-input-page' });
  await shell.waitFor(`document.querySelectorAll('.file-tree .vexlo-tree-node').length > 0`, 'the tree to list the folder', 900);
  renameSync(live, tree(sizes[0]!));
  renameSync(parked, live);
  await shell.driver.executeSync(bindingsScript());

  console.log(`load average at start: ${load()}`);
  console.log(`Workspace tree in the real shell, ${rounds} rounds per size (the first of each size a warm-up, not counted):`);
  for (const size of sizes) {
    const refreshes: number[] = [];
    const toRows: number[] = [];
    const listing: number[] = [];
    const plain: number[] = [];
    const floor: number[] = [];
    let drawn = 0;
    for (let round = 0; round <= rounds; round++) {
      const parts = [
        async () => {
          const figure = await shell.driver.value<{ ms: number; count: number }>(LIST, [tree(size)]);
          if (figure.count !== size) throw new Error(`the shell listed ${figure.count} of ${size} entries`);
          if (round > 0) listing.push(figure.ms);
        },
        async () => {
          const figure = floorRead(tree(size));
          if (figure.count !== size) throw new Error(`the bare handler listed ${figure.count} of ${size} entries`);
          if (round > 0) floor.push(figure.ms);
        },
        async () => {
          const figure = plainRead(tree(size));
          if (figure.count !== size) throw new Error(`the plain read gave ${figure.count} of ${size} entries`);
          if (round > 0) plain.push(figure.ms);
        },
        async () => {
          await shell.driver.value(REFRESH, [0]);
          renameSync(live, parked);
          renameSync(tree(size), live);
          try {
            const figure = await shell.driver.value<{ ms: number; toRows: number; drawn: number }>(REFRESH, [size]);
            drawn = figure.drawn;
            if (drawn <= 0) throw new Error(`the refresh of ${size} entries drew no rows`);
            if (round > 0) {
              refreshes.push(figure.ms);
              toRows.push(figure.toRows);
            }
          } finally {
            renameSync(live, tree(size));
            renameSync(parked, live);
          }
        },
      ];
      for (let i = 0; i < parts.length; i++) await parts[(round + i) % parts.length]!();
    }
    console.log(
      `  ${String(size).padStart(6)} entries: refresh to painted ${spread(refreshes)}${refreshTarget(size)} (to the rows set ${spread(toRows)}, ${drawn} rows drawn);` +
        ` read_dir through the bridge alone ${spread(listing)}; plain directory read ${spread(plain)};` +
        ` read_dir ${(median(listing) / median(plain)).toFixed(2)}x the plain read by medians, ${(Math.min(...listing) / Math.min(...plain)).toFixed(2)}x by minimums (target <= 1.2x);` +
        ` floor (the plain read by a bare handler to a bare page) ${spread(floor)}, ${(median(floor) / median(plain)).toFixed(2)}x the plain read, read_dir ${(median(listing) / median(floor)).toFixed(2)}x the floor by medians; load ${load()}`,
    );
  }
  console.log(`load average at end: ${load()}`);
} finally {
  await app.stop();
  rmSync(space, { recursive: true, force: true });
}
