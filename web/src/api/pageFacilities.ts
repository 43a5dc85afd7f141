// The page facilities this area uses: HTTP requests performed by the shell (so the
// window's URL permissions apply) and whole-file reads. A thin adapter over the
// facility commands; the shape matches the web's own fetch so callers need not
// change when they move to the shared bindings.
import { invoke } from '../ipc';

/** What callers read from an answer. */
export interface PageResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly url: string;
  readonly headers: Headers;
  text(): Promise<string>;
  json(): Promise<unknown>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface PageRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array | null;
}

interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  return new Uint8Array();
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const total = chunks.reduce((n, c) => n + c.byteLength, 0);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const c of chunks) {
    out.set(c, offset);
    offset += c.byteLength;
  }
  return out;
}

/** Sends a request through the shell and resolves once the answer's head is in. */
export async function pageFetch(url: string, init: PageRequestInit = {}): Promise<PageResponse> {
  const body = typeof init.body === 'string' ? new TextEncoder().encode(init.body) : (init.body ?? undefined);
  const args: Record<string, unknown> = {
    url,
    method: init.method ?? 'GET',
    headers: Object.entries(init.headers ?? {}),
  };
  if (body) args.body = body;
  const { rid } = await invoke<{ rid: number }>('plugin:http|fetch', args);
  const head = await invoke<FetchHead>('plugin:http|fetch_send', { rid });

  let bodyRead: Promise<Uint8Array> | null = null;
  const readBody = (): Promise<Uint8Array> => {
    bodyRead ??= (async () => {
      const chunks: Uint8Array[] = [];
      for (;;) {
        const chunk = toBytes(await invoke<unknown>('plugin:http|fetch_read_body', { rid }));
        if (chunk.byteLength === 0) return concat(chunks);
        chunks.push(chunk);
      }
    })();
    return bodyRead;
  };

  const headers = new Headers();
  for (const [name, value] of head.headers) headers.append(name, value);
  return {
    status: head.status,
    statusText: head.statusText,
    ok: head.status >= 200 && head.status <= 299,
    url: head.url,
    headers,
    text: async () => new TextDecoder().decode(await readBody()),
    json: async () => JSON.parse(new TextDecoder().decode(await readBody())) as unknown,
    arrayBuffer: async () => {
      const bytes = await readBody();
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    },
  };
}

/** Reads a whole file through the shell's file facility. */
export async function readFileBytes(path: string): Promise<Uint8Array> {
  return toBytes(await invoke<unknown>('plugin:fs|read_file', { path }));
}
