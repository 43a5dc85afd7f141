// A word-processing document (.docx) as HTML. The document is outside input, so
// the converter's HTML passes the Markdown view's sanitiser before it is shown.
// This module carries the converter, so it loads the first time a document is shown.
import mammoth from 'mammoth';
import { sanitizeMarkdownHtml } from '../../markdown/render';

export async function docxToSafeHtml(bytes: Uint8Array): Promise<string> {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const converted = await mammoth.convertToHtml({ arrayBuffer: buffer });
  return sanitizeMarkdownHtml(converted.value);
}
