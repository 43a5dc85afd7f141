// The cloud settings the last build was made with (build/CMakeCache.txt), as the environment
// under which scripts/build and scripts/run find the tree unchanged.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

/** `TARNWICK_DEV_CLOUD_PORT` for a build against the stand-in cloud, else `TARNWICK_CLOUD_BASE_URL`. */
export function buildCloudEnv(repoRoot) {
  const cache = readFileSync(join(repoRoot, 'build', 'CMakeCache.txt'), 'utf8');
  const cloud = /^TARNWICK_CLOUD_BASE_URL:STRING=(.*)$/m.exec(cache)?.[1] ?? '';
  const local = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(cloud);
  return local ? { TARNWICK_DEV_CLOUD_PORT: local[1] } : { TARNWICK_CLOUD_BASE_URL: cloud };
}
