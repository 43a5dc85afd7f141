// Requests performed by the shell under the window's URL scope, with the page's own
// `fetch` signature: the answer is a real `Response` whose body is the web view's own stream of
// the answer, read from the shell's reserved body path as the answer arrives. A request body
// travels in the call that creates the request (above the message size as the call's raw body).
//
// The web view takes in what the shell streams as fast as it comes, read by the page or not; so
// the page tells the shell how much it has read, and the shell streams no further ahead of that
// than a bound of its own (an endless body the page holds stays a few megabytes).
import { facilityCommands } from './commands';
import { encodeForm } from './multipart';

/** What `plugin:http|fetch` answers: the request id and the address of its bodies. */
export interface Created {
  rid: number;
  body: string;
}

/** The page tells the shell how far it has read each time it has read this much more. */
export const READ_NOTE_STEP = 1024 * 1024;

/** What `plugin:http|fetch_send` answers once the final head has arrived. */
export interface FetchHead {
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

/**
 * The answer body as the page reads it: the web view's stream, with the shell told how much of it
 * the page has read. Nothing is read ahead of the page's own reads.
 */
function readNoted(body: ReadableStream<Uint8Array>, rid: number): ReadableStream<Uint8Array> {
  const reader = body.getReader();
  let read = 0;
  let noted = 0;
  let cancelled = false;
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await reader.read();
        } catch (reason) {
          if (!cancelled) controller.error(reason);
          return;
        }
        if (cancelled) return;
        if (next.done) {
          controller.close();
          return;
        }
        controller.enqueue(next.value);
        read += next.value.byteLength;
        if (read - noted >= READ_NOTE_STEP) {
          noted = read;
          // The body may end while the note is on its way; the shell then knows the request no more.
          void facilityCommands.http.fetch_read_body({ rid, read }).catch(() => undefined);
        }
      },
      cancel(reason) {
        cancelled = true;
        return reader.cancel(reason);
      },
    },
    { highWaterMark: 0 },
  );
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
 * `AbortError` before the answer's body is there, and errors the body stream after it
 * (as does a body that does not arrive whole).
 */
/** The request with its form written out as bytes, under its own content type. */
async function withEncodedForm(init: RequestInit, form: FormData): Promise<RequestInit> {
  const { bytes, contentType } = await encodeForm(form);
  const headers = new Headers(init.headers);
  headers.set('content-type', contentType);
  return { ...init, headers, body: bytes as BodyInit };
}

export async function fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined;
  if (signal?.aborted) throw abortError();
  // The page's own fetch reads and sends the bodies on the shell's reserved path.
  const pageFetch = window.fetch.bind(window);

  const request = new Request(input, init?.body instanceof FormData ? await withEncodedForm(init, init.body) : init);
  const method = request.method;
  const headers: Array<[string, string]> = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const body = method === 'GET' || method === 'HEAD' ? undefined : new Uint8Array(await request.arrayBuffer());

  let created: Created;
  try {
    created = await facilityCommands.http.fetch({
      method,
      url: request.url,
      headers,
      ...(body && body.length > 0 ? { body } : {}),
      readNotes: true,
    });
  } catch (reason) {
    throw transportError(reason);
  }
  const rid = created.rid;
  // An abort while the shell was creating the request has no listener to hear it yet.
  if (signal?.aborted) {
    void facilityCommands.http.fetch_cancel({ rid }).catch(() => undefined);
    throw abortError();
  }

  // Stages: before the head, while the web view opens the answer's body, and done (the body is
  // the web view's from then on).
  let stage = 'head' as Stage;
  let rejectHead: ((reason: unknown) => void) | undefined;

  const cancelBody = (): void => {
    if (stage !== 'body') return;
    stage = 'done';
    void facilityCommands.http.fetch_cancel_body({ rid }).catch(() => undefined);
  };

  const onAbort = (): void => {
    if (stage === 'head') {
      stage = 'done';
      void facilityCommands.http.fetch_cancel({ rid }).catch(() => undefined);
      rejectHead?.(abortError());
    } else if (stage === 'body') {
      cancelBody();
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
      facilityCommands.http.fetch_send({ rid }).then(resolve, (reason: unknown) => {
        if (stage !== 'head') return;
        stage = 'done';
        reject(transportError(reason));
      });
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
  let answer: Response;
  try {
    answer = await pageFetch(created.body, { signal });
  } catch (reason) {
    const aborted = signal?.aborted === true;
    cancelBody();
    finish();
    throw aborted ? abortError() : transportError(reason);
  }
  if (!answer.ok || !answer.body) {
    cancelBody();
    finish();
    throw new TypeError(`the answer body of request ${rid} could not be opened`);
  }
  finish();
  return buildResponse(head, readNoted(answer.body, rid));
}
