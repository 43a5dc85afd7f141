// The test back end's file and dialog areas, which page tests and component tests
// lean on: real files inside the root a test gives, the shell's texts, queued answers.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createTestBackend } from './index';

let root: string;
beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), 'tarnwick-backend-fs-'));
  writeFileSync(join(root, 'a.txt'), 'hello');
});
afterEach(() => rmSync(root, { recursive: true, force: true }));

const outside = (cmd: string, path: string) => `plugin:fs|${cmd} not allowed on window main: ${path} is outside its scope`;

describe('files under a root', () => {
  it('reads, states, makes folders and writes inside the root', async () => {
    const backend = createTestBackend({ fsRoot: root });
    expect(await backend.invoke('plugin:fs|stat', { path: join(root, 'a.txt') })).toMatchObject({ isFile: true, isDirectory: false, isSymlink: false, size: 5 });
    await backend.invoke('plugin:fs|mkdir', { path: join(root, 'x', 'y'), recursive: true });
    await backend.invoke('plugin:fs|mkdir', { path: join(root, 'x', 'y'), recursive: true });
    await backend.invoke('plugin:fs|write_file', { path: join(root, 'x', 'y', 'b.bin'), contents: new Uint8Array([1, 2]) });
    expect([...readFileSync(join(root, 'x', 'y', 'b.bin'))]).toEqual([1, 2]);
    expect(await backend.invoke('plugin:fs|read_file', { path: join(root, 'a.txt') })).toEqual(new Uint8Array(Buffer.from('hello')));
  });

  it.each<[string, (root: string) => Record<string, unknown>, (root: string) => string]>([
    ['a path above the root', (r) => ({ path: join(r, '..', 'elsewhere.txt'), contents: new Uint8Array() }), (r) => outside('write_file', join(r, '..', 'elsewhere.txt'))],
    ['a sibling sharing its prefix', (r) => ({ path: `${r}-other/a`, contents: new Uint8Array() }), (r) => outside('write_file', `${r}-other/a`)],
    ['a relative path', () => ({ path: 'a.txt', contents: new Uint8Array() }), () => outside('write_file', 'a.txt')],
    ['a missing folder', (r) => ({ path: join(r, 'no', 'c.txt'), contents: new Uint8Array() }), (r) => `failed to write '${join(r, 'no', 'c.txt')}': No such file or directory`],
    ['no bytes', (r) => ({ path: join(r, 'c.txt'), contents: 'text' }), () => 'invalid args `contents`: expected bytes'],
  ])('refuses a write to %s with the shell\'s text', async (_name, body, text) => {
    const backend = createTestBackend({ fsRoot: root });
    await expect(backend.invoke('plugin:fs|write_file', body(root))).rejects.toBe(text(root));
  });

  it('without a root reads anywhere and writes nowhere; a missing file is the shell\'s failure', async () => {
    const backend = createTestBackend();
    expect(await backend.invoke('plugin:fs|read_file', { path: join(root, 'a.txt') })).toHaveLength(5);
    await expect(backend.invoke('plugin:fs|mkdir', { path: join(root, 'z') })).rejects.toBe(outside('mkdir', join(root, 'z')));
    await expect(backend.invoke('plugin:fs|stat', { path: join(root, 'none') })).rejects.toBe(`failed to stat '${join(root, 'none')}': No such file or directory`);
  });
});

describe('dialogs', () => {
  it('answers from the queue of each kind, and cancels when it is empty', async () => {
    const backend = createTestBackend();
    backend.answerDialog('open', ['/a', '/b']);
    backend.answerDialog('confirm', true);
    const options = { multiple: true, title: '选择文件' };
    expect(await backend.invoke('plugin:dialog|open', { options })).toEqual(['/a', '/b']);
    expect(await backend.invoke('plugin:dialog|open', { options })).toBeNull();
    expect(await backend.invoke('plugin:dialog|save', {})).toBeNull();
    expect(await backend.invoke('plugin:dialog|ask', { message: '?' })).toBe(false);
    expect(await backend.invoke('plugin:dialog|confirm', { message: '?' })).toBe(true);
    expect(await backend.invoke('plugin:dialog|confirm', { message: '?' })).toBe(false);
    expect(backend.state.dialogs.shown.map((d) => [d.kind, d.options])).toEqual([
      ['open', options],
      ['open', options],
      ['save', undefined],
      ['ask', undefined],
      ['confirm', undefined],
      ['confirm', undefined],
    ]);
  });
});
