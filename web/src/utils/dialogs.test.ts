import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeDialogs, fakeFs, installMockBridge, type FakeDialogs, type MockBridge } from '../ipc/testing';
import { selectFolder, selectMultipleFilesWithSize } from './dialogs';

let mock: MockBridge;
let dialogs: FakeDialogs;
let errors: unknown[][];

beforeEach(() => {
  mock = installMockBridge();
  dialogs = fakeDialogs(mock);
  const files = fakeFs(mock);
  files.file('/home/u/a.txt', 'hello');
  files.file('/home/u/empty.md', '');
  errors = [];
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

describe('multi-file picker', () => {
  it('answers each chosen path with its size; an unreadable size is 0 and logged', async () => {
    dialogs.answer('open', ['/home/u/a.txt', '/home/u/empty.md', '/home/u/gone.pdf']);
    const filters = [{ name: '文档', extensions: ['txt', 'md'] }];
    expect(await selectMultipleFilesWithSize(undefined, filters)).toEqual([
      { path: '/home/u/a.txt', size: 5 },
      { path: '/home/u/empty.md', size: 0 },
      { path: '/home/u/gone.pdf', size: 0 },
    ]);
    expect(dialogs.shown[0]!.body.options).toEqual({ multiple: true, title: '选择文件', filters });
    expect(errors.map((e) => e[0])).toEqual(['获取文件大小失败: /home/u/gone.pdf']);
  });

  it('answers an empty list when cancelled or failed', async () => {
    expect(await selectMultipleFilesWithSize()).toEqual([]);
    mock.handle('plugin:dialog|open', () => Promise.reject('busy'));
    expect(await selectMultipleFilesWithSize()).toEqual([]);
  });
});
