// Multipart form bodies written by the page itself: the web view cannot read a form that
// holds files back out of a `Request` on the app's own scheme ("Unable to read form data
// blob"), so the shell would get no body.

export interface EncodedForm {
  bytes: Uint8Array;
  contentType: string;
}

// Names go inside quotes: quotes and line breaks are escaped as browsers escape them.
const quoted = (text: string): string => text.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');

function boundary(): string {
  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  return `----TarnwickFormBoundary${Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/** The form as multipart/form-data bytes, files with their names and types. */
export async function encodeForm(form: FormData): Promise<EncodedForm> {
  const mark = boundary();
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') {
      chunks.push(encoder.encode(`--${mark}\r\nContent-Disposition: form-data; name="${quoted(name)}"\r\n\r\n${value}\r\n`));
      continue;
    }
    const type = value.type || 'application/octet-stream';
    chunks.push(
      encoder.encode(
        `--${mark}\r\nContent-Disposition: form-data; name="${quoted(name)}"; filename="${quoted(value.name)}"\r\nContent-Type: ${type}\r\n\r\n`,
      ),
    );
    chunks.push(new Uint8Array(await value.arrayBuffer()));
    chunks.push(encoder.encode('\r\n'));
  }
  chunks.push(encoder.encode(`--${mark}--\r\n`));
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return { bytes, contentType: `multipart/form-data; boundary=${mark}` };
}
