// The file-type filter of the save dialog for a downloaded file.
import type { DialogFilter } from '../../ipc/dialog';

// Extensions that name the same type; either one is accepted for both.
const SAME_TYPE: ReadonlyArray<readonly [string, string]> = [
  ['jpg', 'jpeg'],
  ['html', 'htm'],
  ['yaml', 'yml'],
  ['md', 'markdown'],
];

/**
 * The extension (the text after the last ".", in lower case, or the whole name
 * without one) names the filter when it has 1 to 10 characters; anything else
 * gets "所有文件".
 */
export function buildSaveFilters(fileName: string): DialogFilter[] {
  const extension = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase();
  if (extension.length < 1 || extension.length > 10) return [{ name: '所有文件', extensions: ['*'] }];
  const pair = SAME_TYPE.find((names) => names.includes(extension));
  return [{ name: `${extension.toUpperCase()} 文件`, extensions: pair ? [...pair] : [extension] }];
}
