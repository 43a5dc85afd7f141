// A default handler for web and mail links in a temporary home, which writes
// each URL the desktop hands it to a file: what "open in the system browser" reached.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export interface RecordingHandler {
  /** The file the URLs are written to, one a line. */
  file: string;
  /** The URLs recorded so far, in order. */
  opened(): string[];
}

/** Makes the recorder the default handler of http, https and mailto in these XDG folders; `scratch` holds its files. */
export function installRecordingHandler(configHome: string, dataHome: string, scratch: string): RecordingHandler {
  const file = join(scratch, 'opened.txt');
  const script = join(scratch, 'open-recorder.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`);
  chmodSync(script, 0o755);
  const applications = join(dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  const schemes = ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(applications, 'tarnwick-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${schemes.join(';')};\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(configHome, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=tarnwick-test-opener.desktop`).join('\n')}\n`,
  );
  return {
    file,
    opened: () => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []),
  };
}
