// Runs every real-shell test (e2e/*.e2e.ts) one file at a time and exits with
// their status. Without a display it runs itself under a private Xvfb.
import { spawnSync } from 'node:child_process';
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
const result = spawnSync(vitest, ['run', '--config', 'vitest.e2e.config.ts', ...process.argv.slice(2)], {
  cwd: webDir,
  stdio: 'inherit',
});
process.exit(result.status ?? 1);
