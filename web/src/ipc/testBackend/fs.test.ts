// The test back end's file area on real files: it acts below the test's root only.
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createTestBackend, type TestBackend } from '.';

let space: string;
let root: string;
let backend: TestBackend;

beforeEach(() => {
  space = mkdtempSync(join(tmpdir(), 'tarnwick-backend-fs-'));
  root = join(space, 'root');
  mkdirSync(join(root, 'sub'), { recursive: true });
  writeFileSync(join(root, 'a.txt'), '\uFEFF你好');
  writeFileSync(join(space, 'outside.txt'), 'secret');
  backend = createTestBackend({ fsRoot: root });
});
afterEach(() => rmSync(space, { recursive: true, force: true }));

describe('test back end files', () => {
  it('answers on real files below its root', async () => {
    expect(await backend.invoke('plugin:fs|exists', { path: join(root, 'a.txt') })).toBe(true);
    expect(await backend.invoke('plugin:fs|stat', { path: join(root, 'sub') })).toMatchObject({ isFile: false, isDirectory: true });
    const entries = (await backend.invoke('plugin:fs|read_dir', { path: root })) as Array<{ name: string; isFile: boolean }>;
    expect(entries.map((e) => [e.name, e.isFile]).sort()).toEqual([
      ['a.txt', true],
      ['sub', false],
    ]);
    expect(await backend.invoke('plugin:fs|read_text_file', { path: join(root, 'a.txt') })).toBe('你好');
    await backend.invoke('plugin:fs|write_file', { path: join(root, 'sub', 'b.bin'), contents: new Uint8Array([0, 255]) });
    expect([...readFileSync(join(root, 'sub', 'b.bin'))]).toEqual([0, 255]);
    await expect(backend.invoke('plugin:fs|stat', { path: join(root, 'gone') })).rejects.toBe(
      `failed to stat '${join(root, 'gone')}': No such file or directory`,
    );
  });

  it.each([
    ['a file beside the root', () => join(space, 'outside.txt')],
    ['a way out through ".."', () => `${root}/../outside.txt`],
    ['a folder whose name begins like the root', () => `${root}-other/x`],
    ['a relative path', () => 'a.txt'],
  ])('refuses %s with the shell\'s scope text', async (_name, path) => {
    await expect(backend.invoke('plugin:fs|read_text_file', { path: path() })).rejects.toBe(
      `plugin:fs|read_text_file not allowed on window main: ${path()} is outside its scope`,
    );
  });

  it('refuses every path without a root', async () => {
    await expect(createTestBackend().invoke('plugin:fs|exists', { path: join(root, 'a.txt') })).rejects.toMatch(/is outside its scope$/);
  });
});
