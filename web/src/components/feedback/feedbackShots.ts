// The screenshots of the feedback dialog: which files it takes, and files made from the
// clipboard.
import { baseName, getMimeType } from '../../utils/fileTypes';

export const MAX_SHOTS = 5;
export const MAX_SHOT_BYTES = 5 * 1024 * 1024;
export const MAX_FEEDBACK_TEXT = 800;
export const MAX_CONTACT = 80;
const SHOT_TYPES = new Set(['image/png', 'image/jpeg', 'image/jpg']);

/** Why a file cannot join `count` screenshots, checked in the order type, size, count; null when it can. */
export function shotRefusal(file: { type: string; size: number }, count: number): string | null {
  if (!SHOT_TYPES.has(file.type)) return '只支持PNG、JPG格式的图片';
  if (file.size > MAX_SHOT_BYTES) return '图片大小不能超过5MB';
  if (count >= MAX_SHOTS) return `最多只能上传${MAX_SHOTS}张图片`;
  return null;
}

/** A copied file as the dialog takes it: its name after the last slash, its type by extension. */
export function clipboardFile(path: string, bytes: Uint8Array): File {
  const name = baseName(path);
  return new File([bytes as BlobPart], name, { type: getMimeType(name) });
}

/** A pasted picture (PNG bytes) as a file named for the moment it came. */
export function pastedPicture(bytes: Uint8Array, now: number): File {
  return new File([bytes as BlobPart], `图片_${now}.png`, { type: 'image/png' });
}
