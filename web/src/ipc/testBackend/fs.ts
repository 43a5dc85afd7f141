// Files on the real file system through Node's fs, answered as the shell answers
// them. With a root folder (`fsRoot`) every path must lie inside it, and one
// outside is refused with the shell's scope text. Without one only `read_file` and
// `stat` answer, anywhere (the pictures a page attaches); the rest is refused, so a
// test without a root never reads or writes the machine's own files.
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { isAbsolute, resolve, sep } from 'node:path';
import { writeCompactListing } from '../dirListing';
import { member, type BackendContext, type BackendHandler, type HandlerTable } from './context';

// The texts the shell's strerror gives for the failures a page meets.
const SYSTEM_TEXTS: Record<string, string> = {
  ENOENT: 'No such file or directory',
  EEXIST: 'File exists',
  EISDIR: 'Is a directory',
  ENOTDIR: 'Not a directory',
  EACCES: 'Permission denied',
  ENOTEMPTY: 'Directory not empty',
};

function systemText(error: unknown): string {
  const code = (error as { code?: string } | null)?.code ?? '';
  return SYSTEM_TEXTS[code] ?? String((error as Error)?.message ?? error);
}

const ANSWERED_WITHOUT_ROOT = new Set(['read_file', 'stat']);

const failure = (operation: string, path: string, error: unknown): string =>
  `failed to ${operation} '${path}': ${systemText(error)}`;

export function fsHandlers({ state }: BackendContext): HandlerTable {
  // The root as the file system names it, so a root reached through a link still matches.
  const root = state.fsRoot === null ? null : realpathSync(resolve(state.fsRoot));

  /** The call's path when the window may use it; throws the shell's refusal otherwise. */
  function pathOf(cmd: string, body: Parameters<BackendHandler>[0], writes: boolean): string {
    const path = member(body, 'path');
    if (typeof path !== 'string' || path === '') throw 'invalid args `path`: expected a path';
    const outside = (): never => {
      throw `plugin:fs|${cmd} not allowed on window main: ${path} is outside its scope`;
    };
    if (!isAbsolute(path)) outside();
    if (root === null) {
      if (writes || !ANSWERED_WITHOUT_ROOT.has(cmd)) outside();
      return path;
    }
    const lexical = resolve(path);
    if (lexical !== root && !lexical.startsWith(root + sep)) outside();
    return path;
  }

  return {
    'plugin:fs|read_file': (body) => {
      const path = pathOf('read_file', body, false);
      try {
        return new Uint8Array(readFileSync(path));
      } catch (error) {
        throw failure('read', path, error);
      }
    },
    'plugin:fs|stat': (body) => {
      const path = pathOf('stat', body, false);
      try {
        const link = lstatSync(path);
        const info = statSync(path);
        return {
          isFile: info.isFile(),
          isDirectory: info.isDirectory(),
          isSymlink: link.isSymbolicLink(),
          size: info.size,
          mtime: Math.floor(info.mtimeMs),
        };
      } catch (error) {
        throw failure('stat', path, error);
      }
    },
    'plugin:fs|mkdir': (body) => {
      const path = pathOf('mkdir', body, true);
      try {
        const recursive = member(body, 'recursive') === true;
        // Node lets a recursive mkdir pass over a file of that name; the shell does not.
        if (recursive && existsSync(path) && !statSync(path).isDirectory()) throw Object.assign(new Error(), { code: 'EEXIST' });
        mkdirSync(path, { recursive });
        return null;
      } catch (error) {
        throw failure('create directory', path, error);
      }
    },
    'plugin:fs|write_file': (body) => {
      const path = pathOf('write_file', body, true);
      const contents = member(body, 'contents');
      if (!(contents instanceof Uint8Array)) throw 'invalid args `contents`: expected bytes';
      try {
        writeFileSync(path, contents);
        return null;
      } catch (error) {
        throw failure('write', path, error);
      }
    },
    'plugin:fs|write_text_file': (body) => {
      const path = pathOf('write_text_file', body, true);
      const contents = member(body, 'contents');
      if (typeof contents !== 'string') throw 'invalid args `contents`: expected a text';
      try {
        writeFileSync(path, contents, 'utf8');
        return null;
      } catch (error) {
        throw failure('write', path, error);
      }
    },
    'plugin:fs|exists': (body) => existsSync(pathOf('exists', body, false)),
    'plugin:fs|read_dir': (body) => {
      const path = pathOf('read_dir', body, false);
      try {
        const entries = readdirSync(path, { withFileTypes: true }).map((entry) => ({
          name: entry.name,
          isFile: entry.isFile(),
          isDirectory: entry.isDirectory(),
          isSymlink: entry.isSymbolicLink(),
        }));
        return member(body, 'compact') === true ? writeCompactListing(entries) : entries;
      } catch (error) {
        throw failure('read directory', path, error);
      }
    },
    'plugin:fs|read_text_file': (body) => {
      const path = pathOf('read_text_file', body, false);
      try {
        // Like the shell: a leading byte-order mark is dropped, invalid sequences become U+FFFD.
        return new TextDecoder().decode(readFileSync(path));
      } catch (error) {
        throw failure('read', path, error);
      }
    },
  };
}
