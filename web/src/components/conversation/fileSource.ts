// The picture source of a file part.
import type { MessagePart } from '../../stores/message';

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/** Raw `data` with a `mediaType` as a data URL; otherwise the first of `url`, `src`, `data`, `source`. */
export function fileSource(part: MessagePart): string | null {
  const data = text(part.data);
  const mediaType = text(part.mediaType);
  if (data && mediaType && !data.startsWith('data:')) {
    return `data:${mediaType};base64,${data}`;
  }
  return text(part.url) ?? text(part.src) ?? data ?? text(part.source) ?? null;
}

export function isImagePart(part: MessagePart): boolean {
  return typeof part.mime === 'string' && part.mime.startsWith('image/');
}
