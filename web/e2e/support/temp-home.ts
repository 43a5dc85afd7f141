import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** A fresh set of user folders for one shell run. */
export interface TempHome {
  root: string;
  home: string;
  configHome: string;
  dataHome: string;
  runtimeDir: string;
  tmp: string;
  documents: string;
  /** The environment variables that point the shell at these folders. */
  env: Record<string, string>;
  remove(): void;
  /** `remove()`, tried again for a few seconds while helpers of the last shell finish cache files. */
  removeWhenIdle(): Promise<void>;
}

export interface TempHomeOptions {
  /** Puts XDG_CONFIG_HOME beside the home instead of at `$HOME/.config`, so that folders kept
   * under either can be told apart. */
  separateConfigHome?: boolean;
}

/** Makes a temporary home with its XDG folders, removed by `remove()`. */
export function makeTempHome(prefix = 'tarnwick-e2e-', options: TempHomeOptions = {}): TempHome {
  const root = mkdtempSync(join(tmpdir(), prefix));
  // Retries cover files that exiting helper processes still write.
  const remove = (): void => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  const home = join(root, 'home');
  const configHome = options.separateConfigHome ? join(root, 'config') : join(home, '.config');
  const dataHome = join(home, '.local', 'share');
  const runtimeDir = join(root, 'run');
  const tmp = join(root, 'tmp');
  const documents = join(home, 'Documents');
  for (const dir of [configHome, dataHome, tmp, documents]) mkdirSync(dir, { recursive: true });
  // GTK's settings for this home: a text cursor that does not blink, so that a window's pixels
  // settle once it has drawn what it was asked to (the dialog helpers wait for that).
  mkdirSync(join(configHome, 'gtk-3.0'));
  writeFileSync(join(configHome, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  // The runtime folder must be private to the user, or libraries refuse it.
  mkdirSync(runtimeDir, { mode: 0o700 });
  return {
    root,
    home,
    configHome,
    dataHome,
    runtimeDir,
    tmp,
    documents,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: runtimeDir,
      TMPDIR: tmp,
      XDG_DOCUMENTS_DIR: documents,
    },
    remove,
    removeWhenIdle: async () => {
      for (let attempt = 0; ; attempt++) {
        try {
          remove();
          return;
        } catch (error) {
          if (attempt >= 10) throw error;
          await new Promise((resolve) => setTimeout(resolve, 500));
        }
      }
    },
  };
}
