// Rules of the composer's attachments: how an entry is made, the limit, what a
// remote site refuses, which dropped files count, and the name a pasted or
// dropped picture is stored under.
import type { UploadEntry } from '../../stores/inputArea';
import { baseName, getFileExtension, getFileIcon, getMimeType } from '../../utils/fileTypes';

/** At most this many valid attachments. */
export const DOCUMENT_NUM = 15;
export const LIMIT_TEXT = `最多支持上传${DOCUMENT_NUM}个文件`;
/** The largest file a remote site takes. */
export const REMOTE_MAX_BYTES = 10 * 1024 * 1024;
/** Folder, inside the chosen folder, that pasted and dropped pictures are written to. */
export const PASTE_FOLDER = 'paste-images';

/** A valid entry for a file known by its path and size. */
export function attachmentEntry(path: string, size: number, name = baseName(path), thumbnailUrl?: string): UploadEntry {
  const mime = getMimeType(name);
  return {
    fileInfo: { name, size, mime },
    fileIcon: getFileIcon(name),
    path,
    isValidFile: true,
    mime,
    ...(thumbnailUrl ? { thumbnailUrl } : {}),
  };
}

export const isImageEntry = (entry: UploadEntry): boolean => entry.mime.startsWith('image/');

/** The first items up to the free places, and how many did not fit. */
export function withinLimit<T>(items: readonly T[], validCount: number): { taken: T[]; cut: number } {
  const free = Math.max(0, DOCUMENT_NUM - validCount);
  return { taken: items.slice(0, free), cut: Math.max(0, items.length - free) };
}

/** Why a remote site refuses a file, or null when it takes it. */
export function remoteRefusal(name: string, size: number): string | null {
  if (name === '') return '文件名称不能为空';
  if (size > REMOTE_MAX_BYTES) return `文件 ${name} 超过10M，上传失败`;
  if (size === 0) return `文件 ${name} 大小不能为0`;
  return null;
}

const PICTURE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'heic', 'heif']);

/** A dropped file counts when its type or its extension says it is a picture. */
export function isDroppedPicture(file: { name: string; type: string }): boolean {
  return file.type.startsWith('image/') || PICTURE_EXTENSIONS.has(getFileExtension(file.name));
}

// C0 controls and DEL, and the C1 range.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g; // eslint-disable-line no-control-regex

/**
 * The stored name of a dropped picture: stem, "_", the milliseconds and the
 * extension (".png" without one). The dropped name comes from another program, so
 * only its last segment after "/" or "\" is used, without control characters: a
 * name can never lead the write out of the pictures folder.
 */
export function storedPictureName(droppedName: string, ms: number): string {
  const name = baseName(droppedName).replace(CONTROLS, '');
  const dot = name.lastIndexOf('.');
  if (dot < 0) return `${name}_${ms}.png`;
  return `${name.slice(0, dot)}_${ms}${name.slice(dot)}`;
}

/** The name of a picture pasted from the clipboard. */
export const pastedPictureName = (ms: number): string => `图片_${ms}.png`;

/** `name` inside `folder`, with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
  const separator = folder.includes('/') || !folder.includes('\\') ? '/' : '\\';
  return `${folder.replace(/[\\/]+$/, '')}${separator}${name}`;
}

interface ClipboardItemLike {
  kind: string;
  type: string;
}

export interface PasteDataLike {
  items?: ArrayLike<ClipboardItemLike> | null;
  types?: readonly string[] | null;
  getData?(format: string): string;
}

/**
 * Whether the composer takes a paste over: its data holds a file or a picture, or a
 * list of `file:` URIs (what a file manager of this desktop copies). This desktop's
 * web view shows the page such a list only by its type, with its addresses left
 * out, and a copied picture not at all: a paste that shows nothing is taken over
 * too (the text box would insert nothing), and the clipboard itself is asked. A
 * list of web links the web view does show, and that paste stays the text box's.
 */
export function takesPasteOver(data: PasteDataLike | null | undefined): boolean {
  if (!data) return false;
  const items = Array.from(data.items ?? []);
  for (const item of items) {
    if (item.kind === 'file' || item.type.startsWith('image/')) return true;
  }
  const types = data.types ?? [];
  if (types.length === 0 && items.length === 0) return true;
  if (!types.includes('text/uri-list')) return false;
  const uris = (data.getData?.('text/uri-list') ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#'));
  return uris.length === 0 || uris.some((uri) => uri.toLowerCase().startsWith('file:'));
}

/** The bytes of a "data:...;base64," URL. */
export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:') || comma < 0 || !url.slice(0, comma).endsWith(';base64')) throw new Error('不是图片数据');
  const text = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}
