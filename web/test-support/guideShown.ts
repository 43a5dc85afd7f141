// A file root whose app data folder says the guide tour was shown, for tests of
// the whole app where the tour's place in the popup queue is not the subject.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { APP_IDENTIFIER } from '../src/ipc/testBackend/system';

export interface GuideShownRoot {
  /** The `fsRoot` to give the test back end. */
  root: string;
  remove(): void;
}

export function guideShownRoot(): GuideShownRoot {
  const root = mkdtempSync(join(tmpdir(), 'tarnwick-guide-shown-'));
  mkdirSync(join(root, APP_IDENTIFIER));
  writeFileSync(join(root, APP_IDENTIFIER, 'guide_flag.json'), '{"1.5.0":true}');
  return { root, remove: () => rmSync(root, { recursive: true, force: true }) };
}
