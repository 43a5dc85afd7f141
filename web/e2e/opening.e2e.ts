// Opening a page outside the app in the real shell when the desktop has no program for it: the
// rail's 产品文档 and a link in the page each tell the user, and the window stays on the app.
import { mkdtempSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { placeEngineStandin, signInInShell, startCloudOnBuildPort, startShell, PATIENCE, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;

let cloud: StandInCloud;
let shell: Shell;
let dataDirs: string | undefined;

const errors = `[...document.querySelectorAll('.vexlo-message-error .vexlo-message-content')].map((e) => e.textContent)`;

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  // The system's data folder without its desktop entries: schemas, icons and fonts stay, and
  // nothing handles web links (the browser's own entry among them).
  const data = mkdtempSync(join(tmpdir(), 'tarnwick-no-handlers-'));
  for (const entry of readdirSync('/usr/share')) {
    if (entry !== 'applications') symlinkSync(join('/usr/share', entry), join(data, entry));
  }
  dataDirs = data;
  shell = await startShell({ prepare: (_home, binDir) => placeEngineStandin(binDir), env: { XDG_DATA_DIRS: data } });
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
  if (dataDirs) rmSync(dataDirs, { recursive: true, force: true });
});

describe('opening outside the app with no program for it', () => {
  it('tells of a failed 产品文档 and a failed link, and stays on the app', async () => {
    await shell.driver.click(await shell.driver.findElement('.home-rail .rail-docs'));
    const first = await shell.waitFor<string[]>(`(${errors}).length > 0 && ${errors}`, 'the failure toast', LONG);
    expect(first[0]).toMatch(/^打开链接失败: .+/);

    await shell.driver.executeSync(
      `const link = document.createElement('a'); link.href = 'https://example.org/page'; link.textContent = '外部链接';
       link.className = 'e2e-outside-link'; document.querySelector('.chat-input-page').appendChild(link); return null;`,
    );
    await shell.waitFor(`(${errors}).length === 0`, 'the first toast to go', LONG);
    await shell.driver.click(await shell.driver.findElement('.e2e-outside-link'));
    await shell.waitFor(`(${errors}).some((t) => t.startsWith('打开链接失败'))`, 'the link failure toast', LONG);
    expect(await shell.driver.value<string>(`return location.protocol;`)).toBe('tarnwick:');
  });
});
