// The typed command map against the shell: every shell command the page calls is one the
// shell registers (its names, written by the build to build/command-names.txt), and no api or
// ipc module writes a command name of its own instead of going through the map.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { facilityCommandNames, shellCommandNames } from './commands';

const src = resolve(__dirname, '..');
const namesFile = resolve(src, '../../build/command-names.txt');

function shellNames(): string[] {
  if (!existsSync(namesFile)) throw new Error(`${namesFile} is missing: ./scripts/build writes it`);
  return readFileSync(namesFile, 'utf8').split('\n').filter((line) => line !== '');
}

/** The product's modules of src/api and src/ipc: no tests, no test backend, not the map itself. */
function moduleFiles(): string[] {
  const found: string[] = [];
  for (const folder of ['api', 'ipc']) {
    for (const name of readdirSync(join(src, folder))) {
      if (!name.endsWith('.ts') || name.endsWith('.test.ts') || name === 'testing.ts' || name === 'commands.ts') continue;
      found.push(join(src, folder, name));
    }
  }
  return found;
}

describe('the command map', () => {
  it('names only commands the shell registers', () => {
    const registered = new Set(shellNames());
    expect(registered.size).toBeGreaterThan(0);
    expect(shellCommandNames.filter((name) => !registered.has(name))).toEqual([]);
  });

  it('gives every facility command one well-formed name', () => {
    expect(new Set(facilityCommandNames).size).toBe(facilityCommandNames.length);
    for (const name of facilityCommandNames) expect(name).toMatch(/^plugin:[a-z]+\|[a-z_0-9]+$/);
  });

  it('is the only place of src/api and src/ipc that writes a command name', () => {
    const names = new Set([...shellNames(), ...facilityCommandNames]);
    const written: string[] = [];
    for (const file of moduleFiles()) {
      const code = readFileSync(file, 'utf8').replace(/^\s*(\/\/|\*|\/\*\*).*$/gm, '');
      for (const [, literal] of code.matchAll(/['"`]([^'"`\n]+)['"`]/g)) {
        if (names.has(literal!) || literal!.startsWith('plugin:')) written.push(`${relative(src, file)}: ${literal}`);
      }
    }
    expect(written).toEqual([]);
  });
});
