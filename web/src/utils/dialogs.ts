// The pickers the pages open: one folder, one file, several files with their sizes, and the
// save dialog. Paths come back as the dialog gives them, except that a leading "asset:" + "//"
// is taken off before a size is asked: an asset address names the same file.
import { dialog, fs } from '../ipc';
import type { DialogFilter, SaveDialogOptions } from '../ipc/dialog';

/** A chosen file and its size in bytes (0 when it could not be read). */
export interface ChosenFile {
  path: string;
  size: number;
}

export interface FileDialogOptions {
  /** "选择文件" when not given. */
  title?: string;
  filters?: DialogFilter[];
}

const ASSET_PREFIX = 'asset:' + '//';

const fileOptions = (options: FileDialogOptions) => ({
  title: options.title ?? '选择文件',
  ...(options.filters ? { filters: options.filters } : {}),
});

/** The path of an asset address; other paths unchanged. */
export const withoutAssetPrefix = (path: string): string => (path.startsWith(ASSET_PREFIX) ? path.slice(ASSET_PREFIX.length) : path);

/** The chosen folder, or null when the user cancelled or the dialog failed. */
export async function selectFolder(title = '选择文件夹'): Promise<string | null> {
  try {
    const chosen = await dialog.open({ directory: true, multiple: false, title });
    return typeof chosen === 'string' && chosen !== '' ? chosen : null;
  } catch (error) {
    console.error('选择文件夹失败:', error);
    return null;
  }
}

/**
 * Why `path` cannot be a working folder, or null when it is one: a chooser lets a user type a
 * name and takes it whether it exists or not.
 */
export async function folderRefusal(path: string): Promise<string | null> {
  try {
    const info = await fs.stat(path);
    return info.isDirectory ? null : `不是文件夹：${path}`;
  } catch {
    return `文件夹不存在：${path}`;
  }
}

/** The chosen file, or null when the user cancelled or the dialog failed. */
export async function selectFile(options: FileDialogOptions = {}): Promise<string | null> {
  try {
    const chosen = await dialog.open({ multiple: false, ...fileOptions(options) });
    return typeof chosen === 'string' && chosen !== '' ? chosen : null;
  } catch (error) {
    console.error('选择文件失败:', error);
    return null;
  }
}

/** The chosen files with their sizes; empty when the user cancelled or the dialog failed. */
export async function selectMultipleFilesWithSize(options: FileDialogOptions = {}): Promise<ChosenFile[]> {
  let chosen: string[] | string | null;
  try {
    chosen = await dialog.open({ multiple: true, ...fileOptions(options) });
  } catch (error) {
    console.error('选择文件失败:', error);
    return [];
  }
  if (chosen === null || chosen === undefined) return [];
  const paths = (Array.isArray(chosen) ? chosen : [chosen]).filter((path) => typeof path === 'string' && path !== '').map(withoutAssetPrefix);
  return Promise.all(
    paths.map(async (path) => {
      try {
        return { path, size: (await fs.stat(path)).size };
      } catch (error) {
        console.warn(`获取文件大小失败: ${path}`, error);
        return { path, size: 0 };
      }
    }),
  );
}

/** The path the user chose to save to, or null when cancelled; a failed dialog rejects. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return dialog.save(options);
}
