// The one-time guide tour covers the whole page until it is dismissed: a launched app reads it
// as shown unless its test is about the tour.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { BackendHandler } from '../../../src/ipc/testBackend';
import { APP_IDENTIFIER } from '../../../src/ipc/testBackend/system';
import { GUIDE_VERSION, guideFlagPath } from '../../../src/utils/guideFlag';

const shownFlags = JSON.stringify({ [GUIDE_VERSION]: true });

/** Writes the shown flag into a file root's app data folder, unless the root holds one already. */
export function markTourShownIn(fsRoot: string): void {
  const folder = join(fsRoot, APP_IDENTIFIER);
  const flag = guideFlagPath(folder);
  if (existsSync(flag)) return;
  mkdirSync(folder, { recursive: true });
  writeFileSync(flag, shownFlags);
}

// Without a file root the page may read no file: only the flag answers, anything else is
// refused as the test back end refuses it.
const HARNESS_APP_DATA = '/tarnwick-page-harness/app-data';

export function tourShownHandlers(): Record<string, BackendHandler> {
  const flag = guideFlagPath(HARNESS_APP_DATA);
  const only = (cmd: string, answer: unknown): BackendHandler => (body) => {
    const path = body instanceof Uint8Array ? undefined : body.path;
    if (path !== flag) throw `plugin:fs|${cmd} not allowed on window main: ${String(path)} is outside its scope`;
    return answer;
  };
  return {
    get_app_data_dir: () => HARNESS_APP_DATA,
    'plugin:fs|exists': only('exists', true),
    'plugin:fs|read_text_file': only('read_text_file', shownFlags),
  };
}
