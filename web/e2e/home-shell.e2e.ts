// The home shell in the real shell: the rail after a sign-in against the stand-in
// cloud, the tour's flag file in the app data folder, the documentation link
// handed to the desktop's default handler, and the rail as a window drag region.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  dragWindowFrom,
  findTopLevelWindow,
  makeUntil,
  PATIENCE,
  sleep,
  startSignedInShell,
  type RecordingHandler,
  type Shell,
  type SignedInShell,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

let signedIn: SignedInShell | undefined;
let shell: Shell;
let links: RecordingHandler;
let flagFile = '';

const until = makeUntil(PATIENCE);

beforeAll(async () => {
  signedIn = await startSignedInShell({
    prepare: (home) => {
      // A machine that saw an earlier version's tour.
      const appData = join(home.configHome, 'com.velbra.tarnwick-desktop');
      mkdirSync(appData, { recursive: true });
      flagFile = join(appData, 'guide_flag.json');
      writeFileSync(flagFile, '{"1.4.0": true}');
    },
  });
  ({ shell, links } = signedIn);
  await shell.waitFor(`document.querySelector('.home-rail .menu-setting') !== null`, 'the home shell');
});

printShellOutputOnFailure(() => signedIn?.shell);

afterAll(async () => {
  await signedIn?.stop();
});

describe('home shell in the real shell', () => {
  it('shows the rail and marks the tour shown in the app data folder, keeping the earlier key', async () => {
    const labels = await shell.driver.value<string[]>(`return [...document.querySelectorAll('.home-rail .rail-label')].map((l) => l.textContent.trim());`);
    expect(labels).toEqual(['对话', '技能', '任务', '连接', '设置']);
    // Where the page has every target the tour shows, it shows: Left, a real key, skips it.
    const window = findTopLevelWindow(shell.pid, 'Tarnwick');
    if (!window) throw new Error('the main window was not found');
    let written = '';
    for (let attempt = 0; attempt < PATIENCE && !written.includes('"1.5.0"'); attempt++) {
      if (await shell.driver.value<boolean>(`return document.querySelector('.tarnwick-guide-popover') !== null;`)) {
        execFileSync('xdotool', ['windowfocus', '--sync', window]);
        execFileSync('xdotool', ['key', 'Left']);
      }
      await sleep(100);
      written = existsSync(flagFile) ? readFileSync(flagFile, 'utf8') : '';
    }
    expect(written).toBe('{"1.4.0":true,"1.5.0":true}');
  });

  it('opens the documentation in the default handler while the page stays on its own origin', async () => {
    const before = links.opened().length;
    await shell.driver.click(await shell.driver.findElement('.home-rail .rail-docs'));
    const opened = await until(() => (links.opened().length > before ? links.opened() : undefined), 'the documentation link');
    expect(opened.at(-1)).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/docs$/);
    expect((await shell.driver.url()).split('#')[0]).toBe('tarnwick://app/index.html');
  });

  it('moves the window when the rail\'s empty part is pressed and dragged', async () => {
    const id = findTopLevelWindow(shell.pid, 'Tarnwick');
    if (!id) throw new Error('the main window was not found');
    // A point of the rail between the entries and the bottom group, where no control is.
    const spot = await shell.driver.value<{ x: number; y: number; empty: boolean }>(`
      const rail = document.querySelector('.home-rail').getBoundingClientRect();
      const entries = document.querySelector('.rail-entries').getBoundingClientRect();
      const bottom = document.querySelector('.rail-bottom').getBoundingClientRect();
      const x = Math.round(rail.left + rail.width / 2);
      const y = Math.round((entries.bottom + bottom.top) / 2);
      const hit = document.elementFromPoint(x, y);
      return { x, y, empty: hit !== null && hit.classList.contains('home-rail') };`);
    expect(spot.empty).toBe(true);
    const { from: start, to: moved } = await dragWindowFrom(id, spot.x, spot.y);
    expect(moved.x - start.x).toBeGreaterThan(50);
    expect(moved.y - start.y).toBeGreaterThan(30);
  });
});
