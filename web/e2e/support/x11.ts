import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { makeUntil, PATIENCE } from './wait';

function run(program: string, args: string[]): string {
  return execFileSync(program, args, { encoding: 'utf8', env: process.env });
}

/** Id of the top-level X window titled `title` that belongs to process `pid`, if any. */
export function findTopLevelWindow(pid: number, title: string): string | undefined {
  const listing = run('xwininfo', ['-root', '-children']);
  const candidates = [...listing.matchAll(/^\s*(0x[0-9a-f]+) "(.*)":/gm)]
    .filter((m) => m[2] === title)
    .map((m) => m[1] as string);
  return candidates.find((id) => {
    const answer = run('xprop', ['-id', id, '_NET_WM_PID']);
    return new RegExp(`= ${pid}\\s*$`).test(answer);
  });
}

export interface WindowFacts {
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  title?: string;
}

/** Size, minimum size and title of an X window, as the X server holds them. */
export function windowFacts(id: string): WindowFacts {
  const info = run('xwininfo', ['-id', id]);
  const props = run('xprop', ['-id', id, 'WM_NORMAL_HINTS', '_NET_WM_NAME', 'WM_NAME']);
  const min = /program specified minimum size: (\d+) by (\d+)/.exec(props);
  const title = /^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m.exec(props) ?? /^WM_NAME\([^)]*\) = "(.*)"$/m.exec(props);
  return {
    width: Number(/Width: (\d+)/.exec(info)?.[1]),
    height: Number(/Height: (\d+)/.exec(info)?.[1]),
    minWidth: min ? Number(min[1]) : undefined,
    minHeight: min ? Number(min[2]) : undefined,
    title: title?.[1],
  };
}

/** Whether an X window is mapped and shown ("IsViewable"), as the X server reports it. */
export function isViewable(id: string): boolean {
  return /Map State: IsViewable/.test(run('xwininfo', ['-id', id]));
}

/** Whether an X window with this id still exists. */
export function windowExists(id: string): boolean {
  try {
    execFileSync('xwininfo', ['-id', id], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const windowTool = resolve(import.meta.dirname, 'x11-window.py');

/** The pixels of a window as the X server holds them, as "rrggbb" texts by row. */
export function windowPixels(id: string): { width: number; height: number; at(x: number, y: number): string } {
  const text = execFileSync('/usr/bin/python3', [windowTool, 'pixels', id], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  const [size = '', ...rows] = text.trimEnd().split('\n');
  const [width, height] = size.split(' ').map(Number) as [number, number];
  return { width, height, at: (x, y) => rows[y]?.slice(x * 6, x * 6 + 6) ?? '' };
}

/** A digest of what a window shows, and whether it shows more than one colour; undefined while it cannot be read. */
export function windowDigest(id: string): { digest: string; drawn: boolean } | undefined {
  try {
    const [digest = '', state] = execFileSync('/usr/bin/python3', [windowTool, 'digest', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split(' ');
    return { digest, drawn: state === 'drawn' };
  } catch {
    return undefined;
  }
}

/** Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW). */
export function requestClose(id: string): void {
  execFileSync('/usr/bin/python3', [windowTool, 'close', id]);
}

/** The screen position of a window's upper-left corner. */
export function windowPosition(id: string): { x: number; y: number } {
  const info = run('xwininfo', ['-id', id]);
  return {
    x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)?.[1]),
    y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)?.[1]),
  };
}

/**
 * Whether a toolkit moves a window with the pointer now. Without a window manager (as under
 * Xvfb) GTK moves the window itself: for as long as the move lasts it keeps a small input
 * window at (-100, -100) that holds the pointer.
 */
export function windowMoveActive(): boolean {
  return /\s\d+x\d+\+-100\+-100\s/.test(run('xwininfo', ['-root', '-children']));
}

/**
 * Presses the primary button at the window point (x, y), drags 150 by 100 pixels in five steps
 * and lets go; answers where the window was and where it is once it moved.
 */
export async function dragWindowFrom(id: string, x: number, y: number): Promise<{ from: { x: number; y: number }; to: { x: number; y: number } }> {
  const until = makeUntil(PATIENCE);
  const from = windowPosition(id);
  const screenX = from.x + x;
  const screenY = from.y + y;
  run('xdotool', ['mousemove', '--sync', String(screenX), String(screenY)]);
  run('xdotool', ['mousedown', '1']);
  // The press travels page → shell → toolkit before the move begins; on a busy machine that takes a while.
  await until(() => windowMoveActive(), 'the window move to begin');
  for (let step = 1; step <= 5; step++) run('xdotool', ['mousemove', '--sync', String(screenX + step * 30), String(screenY + step * 20)]);
  run('xdotool', ['mouseup', '1']);
  const to = await until(() => {
    const now = windowPosition(id);
    return now.x !== from.x || now.y !== from.y ? now : undefined;
  }, 'the window to move');
  return { from, to };
}

/** Presses and releases the primary button at the point (x, y) of window `id`, through XTest. */
export function clickInWindow(id: string, x: number, y: number): void {
  run('xdotool', ['mousemove', '--window', id, String(Math.round(x)), String(Math.round(y)), 'click', '1']);
}

/** Types `text` through XTest into what has the keyboard focus, `delayMs` between the keys. */
export function typeKeys(text: string, delayMs = 12): void {
  run('xdotool', ['type', '--delay', String(delayMs), text]);
}
