// Prints what the page loads before the first route renders (index.html's
// scripts and style sheets and the entry module's static imports), with raw and
// gzip sizes, then each lazily loaded route module. Figures only; never fails
// the build. It builds into a folder of its own under build/, so web/dist is left as it was,
// and a second run on the same inputs (scripts/bench-startup prints these figures too) takes
// that build as it is; a build that fails is a failed run.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { productionBuild } from '../tests/page/harness/testPages';

interface Chunk {
  file: string;
  css?: string[];
  imports?: string[];
  isEntry?: boolean;
  isDynamicEntry?: boolean;
}

const webDir = resolve(import.meta.dirname, '..');
const dist = resolve(webDir, '..', 'build', 'entry-dist');

// The manifest names each chunk's source; the configuration writes it on this setting.
process.env.TARNWICK_BUILD_MANIFEST = '1';
try {
  await productionBuild({ root: webDir, logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });
} catch (error) {
  console.log(`build failed; no figures: ${String(error)}`);
  process.exit(1);
}

const manifest = JSON.parse(readFileSync(join(dist, '.vite', 'manifest.json'), 'utf8')) as Record<string, Chunk>;
const sizeOf = (file: string): { raw: number; gzip: number } => {
  const bytes = readFileSync(join(dist, file));
  return { raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
};
const kb = (n: number): string => `${(n / 1024).toFixed(1)} KB`;

// Everything index.html names, then the entry's static import graph.
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const named = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].flatMap((m) => (m[1] ? [m[1]] : []));
const entryKey = Object.keys(manifest).find((k) => manifest[k]?.isEntry);
const files = new Set<string>(named);
const seen = new Set<string>();
const entryGraph = new Set<string>();
const walk = (key: string): void => {
  if (seen.has(key)) return;
  seen.add(key);
  entryGraph.add(key);
  const chunk = manifest[key];
  if (!chunk) return;
  files.add(chunk.file);
  for (const css of chunk.css ?? []) files.add(css);
  for (const next of chunk.imports ?? []) walk(next);
};
if (!entryKey) {
  console.log('the manifest names no entry; no figures');
  process.exit(1);
}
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

const isPage = (key: string): boolean => key.startsWith('src/views/');
console.log('Lazily loaded route modules:');
for (const [key, chunk] of Object.entries(manifest)
  .filter(([k, c]) => isPage(k) && c.isDynamicEntry)
  .sort(([a], [b]) => (a < b ? -1 : 1))) {
  const size = sizeOf(chunk.file);
  console.log(`  ${key.padEnd(60)} ${kb(size.raw).padStart(10)} ${kb(size.gzip).padStart(10)} gzip`);
}
const eager = [...entryGraph].filter(isPage);
console.log(eager.length ? `Route pages in the entry graph: ${eager.join(', ')}` : 'Route pages in the entry graph: none');
