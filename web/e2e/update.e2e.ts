// The update flow in the real shell against the stand-in cloud offering 1.6.0:
// the prompt after sign-in, a download whose progress comes from the shell's
// own events, the installer staged under its final name and, since this system
// cannot run it, one statement of where it lies instead of a restart, also on a
// new start that finds it. One temporary home is shared by both runs, as by a
// user's restart.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { updateFileBytes, type StandInCloud } from '../../tools/cloud/cloud.mjs';
import {
  childrenOf,
  click,
  textOf,
  isAlive,
  makeTempHome,
  placeEngineStandin,
  signInInShell,
  startCloudOnBuildPort,
  startShell,
  terminate,
  type Shell,
  type TempHome,
  makeUntil,
  PATIENCE,
} from './support';

const INSTALLER = 'Tarnwick_1.6.0_x64-setup.exe';
const SIZE = 4 * 1024 * 1024;
const LONG = PATIENCE; // polls of 100 ms: a boot on a loaded machine takes a while

const home: TempHome = makeTempHome('tarnwick-update-');
const downloads = join(home.configHome, 'com.velbra.tarnwick-desktop', 'downloads');
let cloud: StandInCloud;
let shell: Shell | undefined;
const orphans: number[] = [];

const until = makeUntil(PATIENCE);

async function start(): Promise<Shell> {
  shell = await startShell({
    home,
    prepare: (_home, binDir) => placeEngineStandin(binDir),
  });
  return shell;
}

const FOOTER = `[...document.querySelectorAll('.update-dialog .update-footer button')].map((b) => b.textContent.trim())`;

const downloadRequests = () =>
  cloud.requests().filter((r) => r.path.endsWith('/public/link/pre-sign-url') || r.path.startsWith('/update-files/'));

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  cloud.setFixture('versionUpdate', { latestVersion: '1.6.0', forceUpdate: false, changelog: '新增自动更新\n修复若干问题' });
  cloud.setFixture('updateFile', { name: INSTALLER, size: SIZE });
  // The download waits half-way until the test has seen its progress.
  cloud.setFixture('updateFileHoldAt', SIZE / 2);
});

afterEach(async (context) => {
  if (context.task.result?.state === 'fail' && shell) {
    console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  }
  await shell?.stop();
  shell = undefined;
  await terminate(orphans.splice(0));
});

afterAll(async () => {
  await cloud?.close();
  await home.removeWhenIdle();
});

describe('update in the real shell', () => {
  it('offers 1.6.0 after sign-in, downloads it with live progress, and says where it lies instead of offering a restart', async () => {
    const running = await start();
    await signInInShell(running, cloud);
    expect(await running.waitFor(textOf('.update-dialog .update-title'), 'the update dialog', LONG)).toBe('发现新版本 v1.6.0');
    expect(await running.driver.executeSync(`return ${FOOTER};`)).toEqual(['暂不更新', '立即更新']);
    // The web view's own agent must not lead the dialog into the macOS branch.
    expect(await running.driver.executeSync(`return /macintosh|mac os x/i.test(navigator.userAgent);`)).toBe(false);

    await click(running, '.update-action-download');
    await until(() => cloud.updateFileHeld(), 'the download to reach the hold', LONG);
    // Only the shell's progress events move these texts before the download ends.
    const shown = await running.waitFor<{ percent: string; amount: string }>(
      `(() => {
        const percent = ${textOf('.update-percent')};
        return percent && percent !== '0%' ? { percent, amount: ${textOf('.update-amount')} } : null;
      })()`,
      'progress from the download events',
      LONG,
    );
    console.log(`progress shown while the download is held: ${shown.percent}, ${shown.amount}`);
    const percent = Number.parseInt(shown.percent, 10);
    expect(percent).toBeGreaterThanOrEqual(1);
    expect(percent).toBeLessThanOrEqual(50);
    expect(shown.amount).toMatch(/^已下载 [\d.]+ (KB|MB)\/4\.0 MB$/);
    expect(readdirSync(downloads)).toEqual([`${INSTALLER}.part`]);

    cloud.releaseUpdateFile();
    // The download went through: the dialog says, once, that the installer cannot run here and where it lies.
    await running.waitFor(`(${textOf('.update-dialog .update-title')}) === '安装包已下载'`, 'the downloaded state', LONG);
    expect(await running.driver.executeSync(`return ${textOf('.update-dialog .update-description')};`)).toBe(
      `安装包已下载至 ${join(downloads, INSTALLER)}，但安装程序无法在此系统上运行。您可以前往官网下载适用于此系统的版本手动安装。`,
    );
    expect(await running.driver.executeSync(`return ${FOOTER};`)).toEqual(['暂不更新']);
    expect(await running.driver.executeSync(`return document.querySelector('.update-dialog').textContent.includes('重启');`)).toBe(false);
    expect(readdirSync(downloads)).toEqual([INSTALLER]);
    expect(readFileSync(join(downloads, INSTALLER)).equals(updateFileBytes(SIZE))).toBe(true);
    // No installer is started on this system, so no end is scheduled: the app is still there.
    expect(isAlive(running.pid)).toBe(true);
    expect(await running.driver.executeSync(`return document.getElementById('app-frame') !== null;`)).toBe(true);
    expect(readdirSync(downloads)).toEqual([INSTALLER]);

    // An orderly end, so the next start is not told of an abnormal one.
    orphans.push(...childrenOf(running.pid));
    await running.driver
      .executeSync(`setTimeout(() => window.__TARNWICK_IPC__.invoke('exit_app', {}), 0); return null;`)
      .catch(() => undefined);
    await until(() => !isAlive(running.pid), 'the shell to exit', LONG);
  });

  it('a new start finds the staged installer and says where it lies, without downloading again or offering a restart', async () => {
    const before = downloadRequests().length;
    const running = await start();
    // Signed in by refresh with the stored token: straight to the prompt.
    expect(await running.waitFor(textOf('.update-dialog .update-description'), 'the update dialog', LONG)).toBe(
      `安装包已下载至 ${join(downloads, INSTALLER)}，但安装程序无法在此系统上运行。您可以前往官网下载适用于此系统的版本手动安装。`,
    );
    expect(await running.driver.executeSync(`return ${textOf('.update-dialog .update-title')};`)).toBe('安装包已下载');
    expect(await running.driver.executeSync(`return ${FOOTER};`)).toEqual(['暂不更新']);
    await click(running, '.update-action-notNow');
    await running.waitFor(`document.querySelector('.update-dialog') === null`, 'the closed dialog', LONG);
    expect(downloadRequests()).toHaveLength(before);
    expect(readdirSync(downloads)).toEqual([INSTALLER]);
    expect(isAlive(running.pid)).toBe(true);
  });
});
