// Multipart form bodies as the routes and the request record see them.
import { createHash } from 'node:crypto';

/** Whether the request's body is a multipart form. */
export function isMultipart(headers) {
  return String(headers['content-type'] ?? '').toLowerCase().startsWith('multipart/form-data');
}

/** The form of a multipart body (raw bytes), or null when it is not one or does not parse. */
export async function formOf(request) {
  if (!isMultipart(request.headers)) return null;
  try {
    return await new Response(request.raw, { headers: { 'content-type': String(request.headers['content-type']) } }).formData();
  } catch {
    return null;
  }
}

/** The bytes of a form file. */
export async function bytesOf(file) {
  return new Uint8Array(await file.arrayBuffer());
}

/**
 * Each part of a form as {name, fileName, type, size, sha256} for files and {name, value} for
 * texts, in order: what the request record keeps of a multipart body.
 */
export async function describeForm(form) {
  const parts = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') {
      parts.push({ name, value });
      continue;
    }
    const bytes = await bytesOf(value);
    parts.push({
      name,
      fileName: value.name,
      type: value.type,
      size: bytes.length,
      sha256: createHash('sha256').update(bytes).digest('hex'),
    });
  }
  return parts;
}
