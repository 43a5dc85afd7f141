// Requests performed by the shell under the window's URL scope, with the page's own
// `fetch` signature: the answer is a real `Response` whose body streams from the shell.
import { invoke } from './core';

/** What `plugin:http|fetch_send` answers once the final head has arrived. */
interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
  redirected?: boolean;
}

type Stage = 'head' | 'body' | 'done';

// A `Response` cannot carry a body for these statuses.
const nullBodyStatuses = new Set([101, 103, 204, 205, 304]);

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** The shell's rejection text, unchanged, as the message of a `TypeError`. */
function transportError(reason: unknown): TypeError {
  if (reason instanceof TypeError) return reason;
  const text = reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : JSON.stringify(reason);
  return new TypeError(text);
}

function bytesOf(chunk: unknown): Uint8Array {
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (Array.isArray(chunk)) return Uint8Array.from(chunk as number[]);
  return new Uint8Array(0);
}

function headersOf(list: Array<[string, string]>): Headers {
  const headers = new Headers();
  for (const [name, value] of list) {
    try {
      headers.append(name, value);
    } catch {
      // A header the page's Headers cannot hold (an invalid name) is left out, as the page's own fetch does.
    }
  }
  return headers;
}

/** Sets a read-only `Response` property that the constructor does not take. */
function define<K extends keyof Response>(response: Response, key: K, value: Response[K]): void {
  Object.defineProperty(response, key, { value, enumerable: true, configurable: true });
}

function buildResponse(head: FetchHead, body: ReadableStream<Uint8Array> | null): Response {
  const init = { statusText: head.statusText, headers: headersOf(head.headers) };
  // The constructor accepts 200..599 only; an interim final status (101) keeps its number all the same.
  const constructible = head.status >= 200 && head.status <= 599;
  const response = new Response(body, { ...init, status: constructible ? head.status : 200 });
  if (!constructible) {
    define(response, 'status', head.status);
    define(response, 'ok', false);
  }
  define(response, 'url', head.url);
  define(response, 'redirected', head.redirected === true);
  return response;
}

/**
 * Sends a request through the shell and resolves with its answer, like the page's
 * own `fetch`. A refused URL and a transport failure reject with a `TypeError`
 * carrying the shell's text; an abort through `init.signal` rejects with an
 * `AbortError` before the head, and errors the body stream after it.
 */
export async function fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined;
  if (signal?.aborted) throw abortError();

  const request = new Request(input, init);
  const method = request.method;
  const headers: Array<[string, string]> = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const body = method === 'GET' || method === 'HEAD' ? undefined : new Uint8Array(await request.arrayBuffer());

  let rid: number;
  try {
    const created = await invoke<{ rid: number }>('plugin:http|fetch', {
      method,
      url: request.url,
      headers,
      ...(body && body.length > 0 ? { body } : {}),
    });
    rid = created.rid;
  } catch (reason) {
    throw transportError(reason);
  }
  // An abort while the shell was creating the request has no listener to hear it yet.
  if (signal?.aborted) {
    void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
    throw abortError();
  }

  // Stages: before the head, while the body is read, and done (the shell has released the request).
  let stage = 'head' as Stage;
  let streamController: ReadableStreamDefaultController<Uint8Array> | undefined;
  let rejectHead: ((reason: unknown) => void) | undefined;

  const cancelBody = (): void => {
    if (stage !== 'body') return;
    stage = 'done';
    void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => undefined);
  };

  const onAbort = (): void => {
    if (stage === 'head') {
      stage = 'done';
      void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
      rejectHead?.(abortError());
    } else if (stage === 'body') {
      cancelBody();
      streamController?.error(abortError());
    }
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  const finish = (): void => {
    stage = 'done';
    signal?.removeEventListener('abort', onAbort);
  };

  let head: FetchHead;
  try {
    head = await new Promise<FetchHead>((resolve, reject) => {
      rejectHead = reject;
      invoke<FetchHead>('plugin:http|fetch_send', { rid }).then(resolve, (reason: unknown) =>
        reject(transportError(reason)),
      );
    });
  } catch (reason) {
    finish();
    throw reason;
  }
  if (stage === 'done') throw abortError();

  if (nullBodyStatuses.has(head.status) || method === 'HEAD') {
    // Nothing will be read: let the shell drop the request now.
    stage = 'body';
    cancelBody();
    finish();
    return buildResponse(head, null);
  }

  stage = 'body';
  const stream = new ReadableStream<Uint8Array>(
    {
      start(controller) {
        streamController = controller;
      },
      async pull(controller) {
        if (stage !== 'body') return;
        let chunk: Uint8Array;
        try {
          chunk = bytesOf(await invoke<unknown>('plugin:http|fetch_read_body', { rid }));
        } catch (reason) {
          if (stage !== 'body') return;
          finish();
          controller.error(transportError(reason));
          return;
        }
        if (stage !== 'body') return;
        if (chunk.length === 0) {
          finish();
          controller.close();
          return;
        }
        controller.enqueue(chunk);
      },
      cancel() {
        cancelBody();
        finish();
      },
    },
    // One read at a time: the shell answers as soon as any bytes are there.
    { highWaterMark: 0 },
  );
  return buildResponse(head, stream);
}
