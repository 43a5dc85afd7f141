// The rail as a window drag region in the real shell, pressed with the real pointer:
// choosing a remote site and then "本地" in the site switcher (whose menu lies inside the
// rail) leaves the window where it is, also when the pointer moves on afterwards; a click on
// an empty spot of the rail (a press and a release without a drag) leaves it too, while a drag
// from there still moves the window.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import {
  createRunningSite,
  dragWindowFrom,
  findTopLevelWindow,
  makeUntil,
  placeEngineStandin,
  signInInShell,
  sleep,
  startCloudOnBuildPort,
  startShell,
  windowMoveActive,
  windowPosition,
  type Shell,
  PATIENCE,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
const until = makeUntil(LONG);
let cloud: StandInCloud;
let shell: Shell;
let window = '';
let siteId = '';

/** Presses and lets go of the primary button over the centre of `selector`, as a user's click. */
async function clickWithPointer(selector: string): Promise<void> {
  const at = await shell.waitFor<{ x: number; y: number }>(
    `(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
       const r = e.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`,
    selector,
    LONG,
  );
  const origin = windowPosition(window);
  execFileSync('xdotool', ['mousemove', '--sync', String(origin.x + at.x), String(origin.y + at.y)]);
  execFileSync('xdotool', ['click', '1']);
}

/**
 * Moves the pointer away in steps, and answers whether the window followed it within a while,
 * or a window move is under way at all.
 */
async function windowFollowsPointer(): Promise<boolean> {
  const before = windowPosition(window);
  // A move that a press began reaches the toolkit as a call of the page: the shell takes the
  // page's calls in order, so once a later one is answered, the toolkit has been asked.
  await shell.driver.value(`return await window.__TARNWICK_IPC__.invoke('plugin:app|version', {});`);
  if (windowMoveActive()) return true;
  execFileSync('xdotool', ['mousemove_relative', '--sync', '--', '-20', '40']);
  for (let step = 1; step <= 5; step++) {
    execFileSync('xdotool', ['mousemove_relative', '--', '60', '30']);
    await sleep(150);
  }
  for (let poll = 0; poll < 20; poll++) {
    const now = windowPosition(window);
    if (now.x !== before.x || now.y !== before.y) return true;
    await sleep(100);
  }
  return false;
}

/** A point of the rail between its entries and its bottom group, where nothing but the rail is. */
async function emptyRailSpot(): Promise<{ x: number; y: number }> {
  const spot = await shell.driver.value<{ x: number; y: number; empty: boolean }>(`
    const rail = document.querySelector('.home-rail').getBoundingClientRect();
    const entries = document.querySelector('.rail-entries').getBoundingClientRect();
    const bottom = document.querySelector('.rail-bottom').getBoundingClientRect();
    const x = Math.round(rail.left + rail.width / 2);
    const y = Math.round((entries.bottom + bottom.top) / 2);
    const hit = document.elementFromPoint(x, y);
    return { x, y, empty: hit !== null && hit.classList.contains('home-rail') };`);
  expect(spot.empty).toBe(true);
  return { x: spot.x, y: spot.y };
}

const label = (): Promise<string> => shell.driver.value<string>(`return document.querySelector('.site-switcher-label')?.textContent ?? '';`);

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  cloud.setFixture('remoteQualified', true);
  shell = await startShell({ prepare: (_home, binDir) => placeEngineStandin(binDir) });
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  const found = findTopLevelWindow(shell.pid, 'Tarnwick');
  if (!found) throw new Error('the main window was not found');
  window = found;

  siteId = await createRunningSite(cloud, '站点一');
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
});

describe('the rail as a drag region in the real shell', () => {
  it('chooses a site and then 本地 in the switcher without moving the window', async () => {
    const start = windowPosition(window);

    await clickWithPointer('.site-switcher-trigger');
    await clickWithPointer(`.site-row[data-site-id="${siteId}"] .site-row-main`);
    await until(async () => (await label()) === '远端', 'the switch to the site');
    expect(await windowFollowsPointer()).toBe(false);

    await clickWithPointer('.site-switcher-trigger');
    await clickWithPointer('.site-switcher-menu .site-local');
    await until(async () => (await label()) === '本地', 'the switch back to 本地');
    expect(await windowFollowsPointer()).toBe(false);
    expect(windowPosition(window)).toEqual(start);
  });

  it.each<{ name: string; presses: string[][] }>([
    { name: 'a click', presses: [['click', '1']] },
    { name: 'a press held until the shell has taken it, then a release', presses: [['mousedown', '1'], ['mouseup', '1']] },
  ])('$name on an empty spot of the rail leaves the window, also when the pointer moves on', async ({ presses }) => {
    const spot = await emptyRailSpot();
    const start = windowPosition(window);
    await shell.driver.value(`
      const seen = { ups: 0, last: null };
      window.__pointerSeen = seen;
      window.addEventListener('mouseup', () => seen.ups++, true);
      window.addEventListener('mousemove', (e) => (seen.last = { x: e.clientX, y: e.clientY }), true);`);
    execFileSync('xdotool', ['mousemove', '--sync', String(start.x + spot.x), String(start.y + spot.y)]);
    for (const press of presses) {
      execFileSync('xdotool', press);
      // The page asks the shell to move the window at the press; a call the page makes after it
      // is answered once the shell has taken that request.
      await shell.driver.value(`await window.__TARNWICK_IPC__.invoke('get_system_info', {});`);
    }
    await until(async () => (await shell.driver.value<number>(`return window.__pointerSeen.ups;`)) === 1, 'the page to see the release');
    await shell.driver.value(`await window.__TARNWICK_IPC__.invoke('get_system_info', {});`);

    // The pointer moves on without a button: the page sees it arrive (a window carried along
    // would keep the pointer where it was in the page), and the window stays.
    const target = { x: spot.x + 140, y: spot.y + 90 };
    execFileSync('xdotool', ['mousemove', '--sync', String(start.x + target.x), String(start.y + target.y)]);
    await until(async () => {
      const last = await shell.driver.value<{ x: number; y: number } | null>(`return window.__pointerSeen.last;`);
      return last?.x === target.x && last.y === target.y;
    }, 'the page to see the pointer at its new place');
    expect(windowPosition(window)).toEqual(start);
  });

  it("moves the window from an empty spot of the rail", async () => {
    const spot = await emptyRailSpot();
    const { from, to } = await dragWindowFrom(window, spot.x, spot.y);
    expect(to.x - from.x).toBeGreaterThan(50);
    expect(to.y - from.y).toBeGreaterThan(30);
  });
});
