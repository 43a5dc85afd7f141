// What a file's name says about it: its MIME type, the icon it is shown with,
// its extension text, and how its size reads. Shared by the composer's
// attachments and the feedback dialog.
import { MIME_TYPES } from './mimeTable';

export const FALLBACK_MIME = 'application/octet-stream';

/** The icons attachments are drawn with. */
export type FileIcon =
  | 'text'
  | 'word'
  | 'pdf'
  | 'slides'
  | 'sheet'
  | 'csv'
  | 'markdown'
  | 'image'
  | 'html'
  | 'ofd'
  | 'wps'
  | 'audio';

const ICONS: Readonly<Record<string, FileIcon>> = {
  txt: 'text',
  json: 'text',
  jsonl: 'text',
  mobi: 'text',
  epub: 'text',
  doc: 'word',
  docx: 'word',
  pdf: 'pdf',
  ppt: 'slides',
  pptx: 'slides',
  xlsx: 'sheet',
  xls: 'sheet',
  et: 'sheet',
  csv: 'csv',
  md: 'markdown',
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  html: 'html',
  htm: 'html',
  ofd: 'ofd',
  wps: 'wps',
  mp3: 'audio',
  wav: 'audio',
};

/** The last path segment: names are cut at "/" and at "\". */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/** The lower-case text after the name's last "."; empty when it has none. */
export function getFileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The registered type of the name's extension, else "application/octet-stream". */
export function getMimeType(name: string): string {
  const extension = getFileExtension(name);
  return (extension !== '' && Object.hasOwn(MIME_TYPES, extension) ? MIME_TYPES[extension] : undefined) ?? FALLBACK_MIME;
}

/** The icon of the name's extension; every extension without one of its own gets the HTML icon. */
export function getFileIcon(name: string): FileIcon {
  const extension = getFileExtension(name);
  return (Object.hasOwn(ICONS, extension) ? ICONS[extension] : undefined) ?? 'html';
}

const MEGABYTE = 1024 * 1024;

/** Above 1 MiB in "MB", otherwise in "KB", with two decimals. */
export function formatFileSize(bytes: number): string {
  return bytes > MEGABYTE ? `${(bytes / MEGABYTE).toFixed(2)}MB` : `${(bytes / 1024).toFixed(2)}KB`;
}
