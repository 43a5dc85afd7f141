import { execFileSync } from 'node:child_process';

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
