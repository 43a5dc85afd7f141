// The page facilities this area uses, over the shared bindings: HTTP requests
// performed by the shell (so the window's URL permissions apply) and whole-file reads.
import { fs, http } from '../ipc';

export interface PageRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array | null;
}

/** Sends a request through the shell; resolves with the answer once its head is in. */
export function pageFetch(url: string, init: PageRequestInit = {}): Promise<Response> {
  return http.fetch(url, {
    method: init.method ?? 'GET',
    headers: init.headers,
    body: (init.body ?? undefined) as BodyInit | undefined,
  });
}

/** Reads a whole file through the shell's file facility. */
export function readFileBytes(path: string): Promise<Uint8Array> {
  return fs.readFile(path);
}
