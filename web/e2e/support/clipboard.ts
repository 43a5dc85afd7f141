// The desktop clipboard under Xvfb, owned by xclip the way a file manager or an image viewer
// owns it after a copy.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { terminate } from './processes';
import { makeUntil, PATIENCE } from './wait';

export interface ClipboardOwner {
  /** Makes xclip own the clipboard with `file` as `type`, until the next copy. */
  copy(type: string, file: string): Promise<void>;
  /** Ends the owner of the last copy. */
  release(): Promise<void>;
}

export function clipboardOwner(): ClipboardOwner {
  let owner: ChildProcess | null = null;
  const release = async (): Promise<void> => {
    if (owner?.pid) await terminate([owner.pid]);
    owner = null;
  };
  return {
    async copy(type, file) {
      await release();
      // In the foreground, so it is ours to end by its process id.
      owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { stdio: 'ignore' });
      // Until xclip owns the selection, the previous owner (or nobody) answers.
      await makeUntil(PATIENCE)(() => {
        try {
          const targets = execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
          return targets.split('\n').includes(type);
        } catch {
          // Nobody owns the clipboard yet.
          return false;
        }
      }, `the clipboard to offer ${type}`);
    },
    release,
  };
}
