// The desktop's default handler for web and mail links, replaced in a temporary home by
// one that appends every URL it is handed to a file: what the shell opens "in the
// system's browser" can then be read back.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { TempHome } from './temp-home';

/** Makes the recorder the default handler of http, https and mailto links in `home`; it appends to `openedFile`. */
export function installRecordingHandler(home: Pick<TempHome, 'configHome' | 'dataHome'>, openedFile: string): void {
  const script = join(dirname(openedFile), 'open-recorder.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
  chmodSync(script, 0o755);
  const applications = join(home.dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  const schemes = ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(applications, 'tarnwick-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${schemes.join(';')};\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home.configHome, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=tarnwick-test-opener.desktop`).join('\n')}\n`,
  );
}

/** The URLs the recorder was handed so far, in order. */
export function recordedUrls(openedFile: string): string[] {
  return existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : [];
}
