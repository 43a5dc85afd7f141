// The file area on the real file system. `read_file` reads any path (pictures the
// page attaches); the other commands act only below the folder the test gives as
// `fsRoot` and refuse every other path with the shell's scope text, so a test
// never touches files outside its own space.
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { isAbsolute, resolve, sep } from 'node:path';
import { member, type BackendContext, type BackendHandler } from './context';

// The system's texts for the errors the commands meet, as the shell reports them.
const SYSTEM_TEXTS: Record<string, string> = {
  ENOENT: 'No such file or directory',
  ENOTDIR: 'Not a directory',
  EISDIR: 'Is a directory',
  EACCES: 'Permission denied',
  EEXIST: 'File exists',
};

function systemText(error: unknown): string {
  const code = (error as { code?: string } | null)?.code ?? '';
  return SYSTEM_TEXTS[code] ?? String(error);
}

export function fsHandlers({ state }: BackendContext): Record<string, BackendHandler> {
  const pathOf = (command: string, body: Parameters<BackendHandler>[0]): string => {
    const path = member(body, 'path');
    if (typeof path !== 'string' || path === '') throw 'invalid args `path`: expected a path';
    const root = state.fsRoot;
    const inside = root !== null && isAbsolute(path) && (resolve(path) === root || resolve(path).startsWith(root + sep));
    if (!inside) throw `plugin:fs|${command} not allowed on window main: ${path} is outside its scope`;
    return path;
  };
  const failure = (operation: string, path: string, error: unknown): string => `failed to ${operation} '${path}': ${systemText(error)}`;

  return {
    'plugin:fs|read_file': (body) => {
      const path = member(body, 'path');
      if (typeof path !== 'string' || path === '') throw 'invalid args `path`: expected a path';
      try {
        return new Uint8Array(readFileSync(path));
      } catch (error) {
        throw `failed to read ${path}: ${String(error)}`;
      }
    },
    'plugin:fs|exists': (body) => existsSync(pathOf('exists', body)),
    'plugin:fs|stat': (body) => {
      const path = pathOf('stat', body);
      try {
        const info = statSync(path);
        return {
          isFile: info.isFile(),
          isDirectory: info.isDirectory(),
          isSymlink: lstatSync(path).isSymbolicLink(),
          size: info.size,
          mtime: Math.floor(info.mtimeMs),
        };
      } catch (error) {
        throw failure('stat', path, error);
      }
    },
    'plugin:fs|read_dir': (body) => {
      const path = pathOf('read_dir', body);
      try {
        return readdirSync(path, { withFileTypes: true }).map((entry) => ({
          name: entry.name,
          isFile: entry.isFile(),
          isDirectory: entry.isDirectory(),
          isSymlink: entry.isSymbolicLink(),
        }));
      } catch (error) {
        throw failure('read directory', path, error);
      }
    },
    'plugin:fs|read_text_file': (body) => {
      const path = pathOf('read_text_file', body);
      try {
        // Like the shell: a leading byte-order mark is dropped, invalid sequences become U+FFFD.
        return new TextDecoder().decode(readFileSync(path));
      } catch (error) {
        throw failure('read', path, error);
      }
    },
    'plugin:fs|write_file': (body) => {
      const path = pathOf('write_file', body);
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
      const path = pathOf('write_text_file', body);
      const contents = member(body, 'contents');
      if (typeof contents !== 'string') throw 'invalid args `contents`: expected a text';
      try {
        writeFileSync(path, contents, 'utf8');
        return null;
      } catch (error) {
        throw failure('write', path, error);
      }
    },
    'plugin:fs|mkdir': (body) => {
      const path = pathOf('mkdir', body);
      const recursive = member(body, 'recursive') === true;
      try {
        if (recursive && existsSync(path) && !statSync(path).isDirectory()) throw Object.assign(new Error(), { code: 'EEXIST' });
        mkdirSync(path, { recursive });
        return null;
      } catch (error) {
        throw failure('create directory', path, error);
      }
    },
  };
}
