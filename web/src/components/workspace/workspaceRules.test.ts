import { describe, expect, it } from 'vitest';
import { leadingGate } from '../../utils/leadingGate';
import { bashCommand, bashTag, bashTitle } from './bashView';
import { classifyInitialPaths, type StatPath } from './initialLevel';
import { remoteChildren } from './treeNodes';
import { toRemoteFilePath } from './remotePath';
import { buildSaveFilters } from './saveFilter';

describe('remote file paths', () => {
  it.each([
    ['/workspace/report/a.txt', '/report/a.txt'],
    ['/workspace', '/'],
    ['/workspace/', '/'],
    // Only a whole first segment is the workspace.
    ['/workspace2/x', '/workspace2/x'],
    ['/workspaces/a', '/workspaces/a'],
    ['/work', '/work'],
    ['report/a.txt', 'report/a.txt'],
    ['/other/workspace/a', '/other/workspace/a'],
  ])('%s is sent as %s', (path, sent) => {
    expect(toRemoteFilePath(path)).toBe(sent);
  });
});

describe('initial level of the tree', () => {
  const onDisk: Record<string, 'file' | 'dir'> = {
    '/w/Makefile': 'file',
    '/w/release.v2': 'dir',
    '/w': 'dir',
    'C:\\work\\out.txt': 'file',
  };
  const stat: StatPath = async (path) => {
    const kind = onDisk[path];
    if (!kind) throw `failed to stat '${path}': No such file or directory`;
    return { isFile: kind === 'file', isDirectory: kind === 'dir' };
  };
  const shape = (items: Awaited<ReturnType<typeof classifyInitialPaths>>) =>
    items.map((item) => (item.kind === 'file' ? ['file', item.node.id, item.node.label] : ['folder', item.path]));

  it('asks the file system on the local site and falls back to the name rule for what it cannot answer', async () => {
    const paths = ['/w/Makefile', '/w/release.v2', '/w', '/w/missing.txt', '/w/gone', 'C:\\work\\out.txt', '', null, undefined];
    expect(shape(await classifyInitialPaths(paths, stat))).toEqual([
      ['file', '/w/Makefile', 'Makefile'],
      ['folder', '/w/release.v2'],
      ['folder', '/w'],
      ['file', '/w/missing.txt', 'missing.txt'],
      ['folder', '/w/gone'],
      ['file', 'C:\\work\\out.txt', 'out.txt'],
    ]);
  });

  it('decides by name alone on a remote site', async () => {
    const paths = ['/report/a.txt', '/report', 'Makefile', '.env', 'C:\\work\\out.txt', 'C:\\work\\', 'archive.'];
    expect(shape(await classifyInitialPaths(paths))).toEqual([
      ['file', '/report/a.txt', 'a.txt'],
      ['folder', '/report'],
      ['folder', 'Makefile'],
      ['folder', '.env'],
      ['file', 'C:\\work\\out.txt', 'out.txt'],
      ['folder', 'C:\\work\\'],
      ['file', 'archive.', 'archive.'],
    ]);
  });

  it('lists a remote folder without the engine\'s own entries, the top level by bare names', () => {
    const files = [
      { name: '.tarnwick-cache', is_file: false },
      { name: '.ystrel', is_file: true },
      { name: '.corvane.json', is_file: true },
      { name: '.Tarnwick', is_file: true },
      { name: 'data', is_file: false },
      { name: 'a.txt', is_file: true },
    ];
    const ids = (listed: string) => remoteChildren(listed, files).map((node) => [node.id, node.leaf]);
    expect(ids('')).toEqual([
      ['data', false],
      ['.Tarnwick', true],
      ['a.txt', true],
    ]);
    expect(ids('/report').map(([id]) => id)).toEqual(['/report/data', '/report/.Tarnwick', '/report/a.txt']);
    expect(ids('/')).toEqual(ids(''));
    expect(ids('data').map(([id]) => id)).toEqual(['data/data', 'data/.Tarnwick', 'data/a.txt']);
  });
});

describe('save dialog filter', () => {
  it.each([
    ['notes.MD', 'MD 文件', ['md', 'markdown']],
    ['photo.jpeg', 'JPEG 文件', ['jpg', 'jpeg']],
    ['index.HTM', 'HTM 文件', ['html', 'htm']],
    ['ci.yml', 'YML 文件', ['yaml', 'yml']],
    ['archive.tar.gz', 'GZ 文件', ['gz']],
    ['Makefile', 'MAKEFILE 文件', ['makefile']],
    ['data.abcdefghij', 'ABCDEFGHIJ 文件', ['abcdefghij']],
    ['data.abcdefghijk', '所有文件', ['*']],
    ['trailing.', '所有文件', ['*']],
  ])('%s gets "%s"', (name, filterName, extensions) => {
    expect(buildSaveFilters(name)).toEqual([{ name: filterName, extensions }]);
  });
});

describe('terminal card', () => {
  it.each([
    ['ls -la', undefined, 'Terminal', '', 'ls -la'],
    [{ cmd: 'pwd', description: '看看在哪' }, 'running', '看看在哪', '执行中', 'pwd'],
    [{ command: 'make', cmd: 'ignored' }, 'pending', 'Terminal', '等待中', 'make'],
    [{ command: 42, cmd: 'echo 1' }, 'error', 'Terminal', '异常', 'echo 1'],
    [undefined, 'completed', 'Terminal', '', ''],
  ])('%j with status %s', (input, status, title, tag, command) => {
    expect([bashTitle(input), bashTag(status), bashCommand(input)]).toEqual([title, tag, command]);
  });
});

describe('leading gate', () => {
  it('acts on the first click of a burst and drops the rest until the clicks pause for the interval', () => {
    let now = 1_000;
    const gate = leadingGate(500, () => now);
    const acted = [0, 100, 450, 949, 1_450, 1_451, 2_500].map((at) => {
      now = 1_000 + at;
      return gate();
    });
    expect(acted).toEqual([true, false, false, false, true, false, true]);
  });
});
