// The body of a send: the typed text, then one synthetic part per attached file
// that names the file for the engine.
import type { SendMessageBody, SendTextPart } from './sessionApi';

/** What a send needs of an attachment (the composer's entries carry more). */
export interface BodyAttachment {
  path: string;
  mime?: string;
  fileInfo?: { name?: string; mime?: string };
}

const FALLBACK_MIME = 'application/octet-stream';

function fileName(attachment: BodyAttachment): string {
  const given = attachment.fileInfo?.name;
  if (given) return given;
  const segments = attachment.path.split(/[\\/]/);
  return segments[segments.length - 1] || attachment.path;
}

export function buildMessageBody(text: string, attachments: readonly BodyAttachment[] = []): SendMessageBody {
  const parts: SendTextPart[] = [{ type: 'text', text }];
  for (const attachment of attachments) {
    parts.push({
      type: 'text',
      text: `文件路径：${attachment.path}`,
      synthetic: true,
      _fileMeta: {
        originalPath: attachment.path,
        filename: fileName(attachment),
        mime: attachment.mime || attachment.fileInfo?.mime || FALLBACK_MIME,
      },
    });
  }
  return { parts };
}
