// Prints what the page loads before the first route renders (index.html's
// scripts and style sheets and the entry module's static imports), with raw and
// gzip sizes, then each lazily loaded route module. Figures only; never fails
// the build. It builds into a scratch folder, so web/dist is left as it was; a
// build that fails is a failed run.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = mkdtempSync(join(tmpdir(), 'tarnwick-bench-entry-'));
process.on('exit', () => rmSync(dist, { recursive: true, force: true }));

const built = spawnSync(join(webDir, 'node_modules', '.bin', 'vite'), ['build', '--logLevel', 'warn', '--outDir', dist, '--emptyOutDir'], {
  cwd: webDir,
  stdio: 'inherit',
  env: { ...process.env, TARNWICK_BUILD_MANIFEST: '1' },
});
if (built.status !== 0) {
  console.log('build failed; no figures');
  process.exit(1);
}

const manifest = JSON.parse(readFileSync(join(dist, '.vite', 'manifest.json'), 'utf8'));
const sizeOf = (file) => {
  const bytes = readFileSync(join(dist, file));
  return { raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
};
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

// Everything index.html names, then the entry's static import graph.
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const named = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const entryKey = Object.keys(manifest).find((k) => manifest[k].isEntry);
const files = new Set(named);
const seen = new Set();
const entryGraph = new Set();
const walk = (key) => {
  if (seen.has(key)) return;
  seen.add(key);
  entryGraph.add(key);
  const chunk = manifest[key];
  files.add(chunk.file);
  for (const css of chunk.css ?? []) files.add(css);
  for (const next of chunk.imports ?? []) walk(next);
};
walk(entryKey);

console.log('Loaded before the first route renders:');
let raw = 0;
let gzip = 0;
for (const file of [...files].sort()) {
  const size = sizeOf(file);
  raw += size.raw;
  gzip += size.gzip;
  console.log(`  ${file.padEnd(48)} ${kb(size.raw).padStart(10)} ${kb(size.gzip).padStart(10)} gzip`);
}
console.log(`  ${'total'.padEnd(48)} ${kb(raw).padStart(10)} ${kb(gzip).padStart(10)} gzip`);

const isPage = (key) => key.startsWith('src/views/');
console.log('Lazily loaded route modules:');
for (const key of Object.keys(manifest).filter((k) => isPage(k) && manifest[k].isDynamicEntry).sort()) {
  const size = sizeOf(manifest[key].file);
  console.log(`  ${key.padEnd(60)} ${kb(size.raw).padStart(10)} ${kb(size.gzip).padStart(10)} gzip`);
}
const eager = [...entryGraph].filter(isPage);
console.log(eager.length ? `Route pages in the entry graph: ${eager.join(', ')}` : 'Route pages in the entry graph: none');
