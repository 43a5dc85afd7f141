// Some unit tests read the built page. Build it when it is missing or older than
// its source, so a plain `vitest run` never checks a stale build.
import { existsSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { build } from 'vite';

const root = resolve(import.meta.dirname, '..');

export default async function ensureDist(): Promise<void> {
  const built = resolve(root, 'dist/index.html');
  const source = resolve(root, 'index.html');
  if (existsSync(built) && statSync(built).mtimeMs >= statSync(source).mtimeMs) return;
  await build({ root, logLevel: 'warn' });
}
