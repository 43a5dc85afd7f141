// What a user message shows: its typed text and its attachments.
import type { MessageEntry, MessagePart } from '../../stores/message';

export interface Attachment {
  url: string;
  filename: string;
  mime: string;
  path: string;
}

const FILE_PATH_PREFIX = '文件路径：';
const FALLBACK_NAME = 'attachment';
const FALLBACK_MIME = 'application/octet-stream';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const record = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

/** The typed text: the non-synthetic text parts, joined without separator. */
export function userText(message: MessageEntry | null): string {
  if (!message) return '';
  return message.parts
    .filter((part) => part.type === 'text' && part.synthetic !== true)
    .map((part) => text(part.text))
    .join('');
}

function lastSegment(path: string): string {
  const segments = path.split(/[\\/]/);
  return segments[segments.length - 1] ?? '';
}

function attachmentOf(part: MessagePart): Attachment | null {
  if (part.type === 'text' && part.synthetic === true) {
    const meta = record(part._fileMeta);
    if (meta) {
      const path = text(meta.originalPath);
      return { url: `file://${path}`, filename: text(meta.filename) || FALLBACK_NAME, mime: text(meta.mime) || FALLBACK_MIME, path };
    }
    const body = text(part.text);
    if (body.startsWith(FILE_PATH_PREFIX)) {
      const path = body.slice(FILE_PATH_PREFIX.length);
      return { url: `file://${path}`, filename: lastSegment(path) || FALLBACK_NAME, mime: FALLBACK_MIME, path };
    }
    return null;
  }
  if (part.type === 'file') {
    const url = text(part.url);
    if (url === '') return null;
    return {
      url,
      filename: text(part.filename) || FALLBACK_NAME,
      mime: text(part.mime) || FALLBACK_MIME,
      path: url.startsWith('file://') ? url.slice('file://'.length) : url,
    };
  }
  return null;
}

/** The attachments in part order: file descriptions, "文件路径：" texts and file parts with a URL. */
export function userAttachments(message: MessageEntry | null): Attachment[] {
  if (!message) return [];
  const found: Attachment[] = [];
  for (const part of message.parts) {
    const attachment = attachmentOf(part);
    if (attachment) found.push(attachment);
  }
  return found;
}

export const isPicture = (attachment: Attachment): boolean => attachment.mime.startsWith('image/');
