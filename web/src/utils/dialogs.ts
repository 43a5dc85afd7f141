// The pickers the pages open: one folder, or several files with their sizes.
// Paths come back as the dialog gives them; this shell serves no local files
// through an asset protocol, so there is no prefix to take off.
import { dialog, fs } from '../ipc';
import type { DialogFilter } from '../ipc/dialog';

/** A chosen file and its size in bytes (0 when it could not be read). */
export interface ChosenFile {
  path: string;
  size: number;
}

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

/** The chosen files with their sizes; empty when the user cancelled or the dialog failed. */
export async function selectMultipleFilesWithSize(title = '选择文件', filters?: DialogFilter[]): Promise<ChosenFile[]> {
  let chosen: string[] | string | null;
  try {
    chosen = await dialog.open({ multiple: true, title, ...(filters ? { filters } : {}) });
  } catch (error) {
    console.error('选择文件失败:', error);
    return [];
  }
  if (chosen === null || chosen === undefined) return [];
  const paths = (Array.isArray(chosen) ? chosen : [chosen]).filter((path) => typeof path === 'string' && path !== '');
  return Promise.all(
    paths.map(async (path) => {
      try {
        return { path, size: (await fs.stat(path)).size };
      } catch (error) {
        console.error(`获取文件大小失败: ${path}`, error);
        return { path, size: 0 };
      }
    }),
  );
}
