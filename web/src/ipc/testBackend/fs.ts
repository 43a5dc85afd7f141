import { readFileSync } from 'node:fs';
import { member, type BackendContext, type BackendHandler } from './context';

export function fsHandlers(_context: BackendContext): Record<string, BackendHandler> {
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
  };
}
