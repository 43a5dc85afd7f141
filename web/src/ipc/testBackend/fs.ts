// The file facility on real files through Node's fs. With a root folder
// (`fsRoot`), every path outside it is refused with the shell's scope text, as
// the main window's permissions refuse it; without one, only `read_file` answers.
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { resolve, sep } from 'node:path';
import { member, type BackendContext, type BackendHandler } from './context';

// The system's own words for the errors a test meets, as the shell reports them.
const SYSTEM_ERRORS: Record<string, string> = {
  ENOENT: 'No such file or directory',
  EEXIST: 'File exists',
  EISDIR: 'Is a directory',
  ENOTDIR: 'Not a directory',
  EACCES: 'Permission denied',
};

function systemError(error: unknown): string {
  const code = (error as { code?: string }).code;
  return (code && SYSTEM_ERRORS[code]) || String((error as Error).message ?? error);
}

export function fsHandlers({ state }: BackendContext): Record<string, BackendHandler> {
  /** The call's path, checked against the root; `cmd` names the command in a refusal. */
  const pathOf = (cmd: string, body: Parameters<BackendHandler>[0]): string => {
    const path = member(body, 'path');
    if (typeof path !== 'string' || path === '') throw 'invalid args `path`: expected a path';
    if (state.fsRoot !== null) {
      const root = resolve(state.fsRoot);
      const full = resolve(path);
      if (full !== root && !full.startsWith(root + sep)) throw `${cmd} not allowed on window main: ${path} is outside its scope`;
    }
    return path;
  };
  const rooted = (cmd: string, run: (path: string, body: Parameters<BackendHandler>[0]) => unknown): BackendHandler => (body) => {
    if (state.fsRoot === null) throw `${cmd} not allowed on window main: ${String(member(body, 'path'))} is outside its scope`;
    return run(pathOf(cmd, body), body);
  };
  const failing = <T>(operation: string, path: string, run: () => T): T => {
    try {
      return run();
    } catch (error) {
      throw `failed to ${operation} '${path}': ${systemError(error)}`;
    }
  };

  return {
    'plugin:fs|read_file': (body) => {
      const path = pathOf('plugin:fs|read_file', body);
      return failing('read', path, () => new Uint8Array(readFileSync(path)));
    },
    'plugin:fs|exists': rooted('plugin:fs|exists', (path) => existsSync(path)),
    'plugin:fs|read_text_file': rooted('plugin:fs|read_text_file', (path) =>
      failing('read', path, () => readFileSync(path, 'utf8')),
    ),
    'plugin:fs|write_text_file': rooted('plugin:fs|write_text_file', (path, body) => {
      const contents = member(body, 'contents');
      if (typeof contents !== 'string') throw 'invalid args `contents`: expected a text';
      failing('write', path, () => writeFileSync(path, contents, 'utf8'));
      return null;
    }),
    'plugin:fs|mkdir': rooted('plugin:fs|mkdir', (path, body) => {
      const recursive = member(body, 'recursive') === true;
      failing('create directory', path, () => {
        if (recursive && existsSync(path) && !statSync(path).isDirectory()) throw Object.assign(new Error(), { code: 'EEXIST' });
        mkdirSync(path, { recursive });
      });
      return null;
    }),
  };
}
