// The connect page in the real shell: the browser dialog's copy button puts
// Chrome's inspection address on the desktop clipboard, and the WPS
// authorization hands the stand-in engine's page to the desktop's default
// handler while the window stays on its own page.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeUntil, PATIENCE, startSignedInShell, type RecordingHandler, type Shell, type SignedInShell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

let signedIn: SignedInShell | undefined;
let shell: Shell;
let links: RecordingHandler;

const until = makeUntil(PATIENCE);

const clipboardText = (): string | undefined => {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return undefined;
  }
};

async function click(selector: string): Promise<void> {
  await shell.waitFor(`document.querySelector(${JSON.stringify(selector)}) !== null`, selector);
  await shell.driver.click(await shell.driver.findElement(selector));
}

beforeAll(async () => {
  signedIn = await startSignedInShell();
  ({ shell, links } = signedIn);
  await click('.home-rail .rail-entry-connect');
  await shell.waitFor(`document.querySelector('.connect-page .channel-card[data-app-id="wps"]') !== null`, 'the application list');
});

printShellOutputOnFailure(() => signedIn?.shell);

afterAll(async () => {
  await signedIn?.stop();
});

describe('connect page in the real shell', () => {
  it('copies Chrome\'s inspection address to the desktop clipboard', async () => {
    await click('.channel-card[data-app-id="chrome-browser"] .connect-card-button');
    await click('.chrome-browser-modal .cbm-copy-chrome');
    const copied = await until(() => (clipboardText() === 'chrome://inspect/#remote-debugging' ? true : undefined), 'the address on the clipboard');
    expect(copied).toBe(true);
    expect(await shell.driver.value<string>(`return document.querySelector('.chrome-browser-modal .cbm-copy-chrome').textContent;`)).toBe('已复制');
    await click('.chrome-browser-modal .cbm-buttons button');
  });

  it('opens the WPS authorization page in the default handler, the window staying on its page', async () => {
    const before = links.opened().length;
    await click('.channel-card[data-app-id="wps"] .connect-card-button');
    await click('.wps-doc-modal .wdm-authorize');
    const opened = await until(() => (links.opened().length > before ? links.opened() : undefined), 'the authorization link');
    expect(opened.at(-1)).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/application-links\/standin\/authorize\?app=wps$/);
    expect((await shell.driver.url()).split('#')).toEqual(['tarnwick://app/index.html', '/connect']);
  });
});
