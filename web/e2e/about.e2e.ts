// The about window in the real shell: one hidden window that its page reveals once
// rendered, dark from the first frame; its copy button, its hide-for-reuse "取消",
// and a rebuild after the window manager's close.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { release } from 'node:os';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  findTopLevelWindow,
  isViewable,
  requestClose,
  startShell,
  windowExists,
  windowFacts,
  windowPixels,
  type Shell,
  makeUntil,
  PATIENCE_MS,
} from './support';

const TITLE = 'About Tarnwick';

let shell: Shell;
let mainHandle = '';
let aboutHandle = '';
let aboutWindow = '';
let deviceId = '';

// Quick polls, for the tests' whole patience: the first shown frame of a window is the one inspected.
const until = makeUntil(PATIENCE_MS / 50, 50);

/** Calls the shell command from the main window's page, as the shell's own entry would. */
async function openAbout(): Promise<void> {
  await shell.driver.switchToWindow(mainHandle);
  expect(await shell.driver.run(`return await window.__TARNWICK_IPC__.invoke('open_about_window', {});`)).toEqual({
    ok: true,
    value: null,
  });
}

/** The shown about window's X id, polled quickly so the first shown frame is the one inspected. */
function shownAboutWindow(): Promise<string> {
  return until(() => {
    const id = findTopLevelWindow(shell.pid, TITLE);
    return id !== undefined && isViewable(id) ? id : undefined;
  }, 'the about window to be shown');
}

async function otherHandle(): Promise<string> {
  return until(async () => (await shell.driver.windowHandles()).find((h) => h !== mainHandle), 'the about view');
}

/** What the host's facts make of the OS line: the pretty name names Linux here, so it stands alone. */
function expectedOsLine(): string {
  const osRelease = readFileSync('/etc/os-release', 'utf8');
  const pretty = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(osRelease)?.[1] ?? 'Linux';
  const name = pretty.toLowerCase().includes('linux') ? pretty : `Linux ${pretty}`;
  return `${name} (kernel ${release()})`;
}

const isDark = (rgb: string): boolean => {
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(rgb.slice(i, i + 2), 16)) as [number, number, number];
  return Math.abs(r - 0x0b) <= 4 && Math.abs(g - 0x0f) <= 4 && Math.abs(b - 0x17) <= 4;
};

beforeAll(async () => {
  shell = await startShell();
  mainHandle = await shell.driver.windowHandle();
  // The main window's boot makes the device identifier that the card shows.
  deviceId = await until(async () => {
    const outcome = await shell.driver.run<{ deviceId?: string }>(`return await window.__TARNWICK_IPC__.invoke('get_config', {});`);
    return outcome.ok && outcome.value.deviceId ? outcome.value.deviceId : undefined;
  }, 'the boot to make a device identifier');
});

afterAll(async () => {
  await shell?.stop();
});

afterEach((context) => {
  if (context.task.result?.state === 'fail' && shell) {
    console.error(`--- driver and shell output ---\n${shell.output().slice(-8000)}`);
  }
});

describe('about window', () => {
  it('opens one window, shown only once its page rendered, dark and without the boot card', async () => {
    expect(findTopLevelWindow(shell.pid, TITLE)).toBeUndefined();
    await openAbout();
    // Built but hidden: its page has not even loaded its scripts when the command answers.
    const atAnswer = findTopLevelWindow(shell.pid, TITLE);
    expect(atAnswer === undefined || !isViewable(atAnswer), 'the about window hidden when the command answered').toBe(true);
    aboutWindow = await shownAboutWindow();
    const shot = windowPixels(aboutWindow);

    aboutHandle = await otherHandle();
    await shell.driver.switchToWindow(aboutHandle);
    const page = await shell.driver.executeSync(`return {
      label: window.__TARNWICK_IPC__.windowLabel,
      card: document.querySelector('[data-about-page]') !== null,
      entry: document.documentElement.dataset.entry,
      boot: document.querySelector('.boot-shell, [data-boot-step]') !== null,
    };`);
    expect(page).toEqual({ label: 'about', card: true, entry: 'about', boot: false });

    expect({ width: shot.width, height: shot.height }).toEqual({ width: 320, height: 540 });
    const corners = [shot.at(1, 1), shot.at(318, 1), shot.at(1, 538), shot.at(318, 538)];
    expect(corners.every(isDark), `corner colours ${corners.join(' ')}`).toBe(true);
    // The boot card is a near-white panel over a third of the window; the about card is dark.
    let light = 0;
    for (let y = 0; y < shot.height; y += 2) {
      for (let x = 0; x < shot.width; x += 2) if (/^(?:[e-f][0-9a-f]){3}$/.test(shot.at(x, y))) light++;
    }
    expect(light / ((shot.width / 2) * (shot.height / 2))).toBeLessThan(0.05);
    expect(windowFacts(aboutWindow)).toMatchObject({ width: 320, height: 540, title: TITLE });

    await openAbout();
    expect(await shell.driver.windowHandles()).toHaveLength(2);
    expect(findTopLevelWindow(shell.pid, TITLE)).toBe(aboutWindow);
  });

  it('puts the four lines on the X clipboard on "拷贝信息"', async () => {
    await shell.driver.switchToWindow(aboutHandle);
    await shell.waitFor(
      `['version', 'os', 'deviceId'].every((k) => document.querySelector('[data-about="' + k + '"]').textContent !== '-')`,
      'the card to load its facts',
    );
    await shell.driver.click(await shell.driver.findElement('.about-copy'));
    const copied = await until(() => {
      try {
        const text = execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
          encoding: 'utf8',
          timeout: 5000,
          stdio: ['ignore', 'pipe', 'ignore'],
        });
        return text.startsWith('Version: ') ? text : undefined;
      } catch {
        return undefined;
      }
    }, 'the copied text on the clipboard');
    expect(copied).toBe(`Version: 1.5.0\nOS: ${expectedOsLine()}\nArch: x86_64\nDevice ID: ${deviceId}`);
  });

  it('hides on "取消", and the next call shows the same window and page again', async () => {
    await shell.driver.switchToWindow(aboutHandle);
    await shell.driver.executeSync(`window.__aboutMarker = 'kept';`);
    // A script click: a driver click waits for a frame that a hidden window never draws.
    await shell.driver.executeSync(`document.querySelector('.about-cancel').click();`);
    await until(() => !isViewable(aboutWindow), 'the about window to hide');
    expect(await shell.driver.windowHandles()).toContain(aboutHandle);

    await openAbout();
    expect(await shownAboutWindow()).toBe(aboutWindow);
    await shell.driver.switchToWindow(aboutHandle);
    expect(await shell.driver.executeSync(`return window.__aboutMarker;`)).toBe('kept');
  });

  it('is destroyed by the window manager\'s close, and the next call builds a new one', async () => {
    await shell.driver.switchToWindow(mainHandle);
    requestClose(aboutWindow);
    await until(() => !windowExists(aboutWindow), 'the about window to be destroyed');
    await until(async () => (await shell.driver.windowHandles()).length === 1, 'the about view to go');

    await openAbout();
    const rebuilt = await shownAboutWindow();
    expect(rebuilt).not.toBe(aboutWindow);
    const handle = await otherHandle();
    expect(handle).not.toBe(aboutHandle);
    await shell.driver.switchToWindow(handle);
    expect(await shell.driver.executeSync(`return [window.__aboutMarker ?? null, document.querySelector('[data-about-page]') !== null];`)).toEqual([
      null,
      true,
    ]);
  });

  it('still refuses the main window closing itself', async () => {
    await shell.driver.switchToWindow(mainHandle);
    expect(await shell.driver.run(`await window.__TARNWICK_IPC__.invoke('plugin:window|close', {});`)).toEqual({
      ok: false,
      error: 'plugin:window|close not allowed on window main',
    });
  });
});
