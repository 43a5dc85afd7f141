import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeDialogs, fakeFs, installMockBridge, type FakeDialogs, type MockBridge } from '../ipc/testing';
import { save, selectFile, selectFolder, selectMultipleFilesWithSize } from './dialogs';

let mock: MockBridge;
let dialogs: FakeDialogs;
let errors: unknown[][];
let warnings: unknown[][];

beforeEach(() => {
  mock = installMockBridge();
  dialogs = fakeDialogs(mock);
  const files = fakeFs(mock);
  files.file('/home/u/a.txt', 'hello');
  files.file('/home/u/empty.md', '');
  errors = [];
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('folder picker', () => {
  it('opens one folder with the title, answers the path, and nothing when cancelled', async () => {
    dialogs.answer('open', '/home/u/work');
    expect(await selectFolder('选择工作文件夹')).toBe('/home/u/work');
    expect(await selectFolder()).toBeNull();
    expect(dialogs.shown.map((d) => d.body.options)).toEqual([
      { directory: true, multiple: false, title: '选择工作文件夹' },
      { directory: true, multiple: false, title: '选择文件夹' },
    ]);
  });

  it('logs a failed dialog and answers nothing', async () => {
    mock.handle('plugin:dialog|open', () => {
      throw 'no display';
    });
    expect(await selectFolder()).toBeNull();
    expect(errors).toEqual([['选择文件夹失败:', 'no display']]);
  });
});

describe('file picker', () => {
  it('opens one file with the title and filters, answers the path, and nothing when cancelled', async () => {
    dialogs.answer('open', '/home/u/skill.zip');
    const filters = [{ name: 'ZIP文件', extensions: ['zip'] }];
    expect(await selectFile({ title: '选择技能压缩包', filters })).toBe('/home/u/skill.zip');
    expect(await selectFile()).toBeNull();
    expect(dialogs.shown.map((d) => d.body.options)).toEqual([
      { multiple: false, title: '选择技能压缩包', filters },
      { multiple: false, title: '选择文件' },
    ]);
  });

  it('logs a failed dialog and answers nothing', async () => {
    mock.handle('plugin:dialog|open', () => Promise.reject('busy'));
    expect(await selectFile()).toBeNull();
    expect(errors).toEqual([['选择文件失败:', 'busy']]);
  });
});

describe('multi-file picker', () => {
  // [case, dialog answer, files answered, size warnings]
  const cases: [string, unknown, { path: string; size: number }[], string[]][] = [
    ['a list', ['/home/u/a.txt', '/home/u/empty.md'], [{ path: '/home/u/a.txt', size: 5 }, { path: '/home/u/empty.md', size: 0 }], []],
    ['one text', '/home/u/a.txt', [{ path: '/home/u/a.txt', size: 5 }], []],
    ['an asset address', ['asset:' + '//' + '/home/u/a.txt'], [{ path: '/home/u/a.txt', size: 5 }], []],
    ['an unreadable size', ['/home/u/gone.pdf'], [{ path: '/home/u/gone.pdf', size: 0 }], ['获取文件大小失败: /home/u/gone.pdf']],
    ['neither', 42, [], []],
    ['cancelled', null, [], []],
  ];
  it.each(cases)('answers %s', async (_case, answer, files, sizeWarnings) => {
    dialogs.answer('open', answer);
    expect(await selectMultipleFilesWithSize()).toEqual(files);
    expect(warnings.map((w) => w[0])).toEqual(sizeWarnings);
  });

  it('passes the title and filters, and answers an empty list when the dialog fails', async () => {
    const filters = [{ name: '文档', extensions: ['txt', 'md'] }];
    expect(await selectMultipleFilesWithSize({ filters })).toEqual([]);
    expect(dialogs.shown[0]!.body.options).toEqual({ multiple: true, title: '选择文件', filters });
    mock.handle('plugin:dialog|open', () => Promise.reject('busy'));
    expect(await selectMultipleFilesWithSize({ title: '选择附件' })).toEqual([]);
    expect(errors).toEqual([['选择文件失败:', 'busy']]);
  });
});

describe('save dialog', () => {
  it('passes the options on and answers the chosen path or nothing; a failure rejects', async () => {
    dialogs.answer('save', '/home/u/out.zip');
    expect(await save({ title: '保存', defaultPath: 'out.zip' })).toBe('/home/u/out.zip');
    expect(await save()).toBeNull();
    expect(dialogs.shown.map((d) => [d.cmd, d.body.options])).toEqual([
      ['save', { title: '保存', defaultPath: 'out.zip' }],
      ['save', {}],
    ]);
    mock.handle('plugin:dialog|save', () => Promise.reject('busy'));
    await expect(save()).rejects.toBe('busy');
  });
});
