// The page's HTTP facility: real requests from Node to 127.0.0.1 (other hosts
// only when a test allows them), answered head first and then chunk by chunk;
// or scripted answers where a test gives them.
import { request as httpRequest, type IncomingMessage } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { bodyAddress, bodyReadable, bodyToken, claimAnswerBody, type BodyTicket, type FakeBodyRoute } from '../testing';
import { member, type BackendContext, type BackendHandler, type ScriptedRequest, type HandlerTable } from './context';

interface Transfer extends BodyTicket {
  request: ScriptedRequest;
  chunks: AsyncIterator<Uint8Array> | null;
  /** The real answer being read, closed when the page cancels (an endless event stream included). */
  message?: IncomingMessage;
  /** Cancelled by the page, possibly while the head was still on its way. */
  cancelled?: boolean;
}

function bytesOf(value: unknown): Uint8Array | undefined {
  if (value instanceof Uint8Array) return value;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  return undefined;
}

async function* single(bytes: Uint8Array): AsyncGenerator<Uint8Array> {
  if (bytes.byteLength > 0) yield bytes;
}

async function* streamOf(message: IncomingMessage): AsyncGenerator<Uint8Array> {
  for await (const chunk of message) yield new Uint8Array(chunk as Buffer);
}

/** The HTTP facility of the back end: its commands, and its bodies on the reserved path. */
export function httpFacility({ state }: BackendContext): { handlers: HandlerTable; bodies: FakeBodyRoute } {
  const transfers = new Map<number, Transfer>();
  let nextRid = 1;

  const send = async (transfer: Transfer) => {
    const { url, method, headers, body } = transfer.request;
    if (state.http) {
      const answer = await state.http(transfer.request);
      const bytes = typeof answer.body === 'string' ? new TextEncoder().encode(answer.body) : (answer.body ?? new Uint8Array());
      transfer.chunks = single(bytes)[Symbol.asyncIterator]();
      return {
        status: answer.status,
        statusText: answer.statusText ?? '',
        url,
        headers: Object.entries(answer.headers ?? {}),
        redirected: false,
      };
    }
    const target = new URL(url);
    if (target.hostname !== '127.0.0.1' && !state.allowHosts.includes(target.hostname)) {
      throw `url not allowed on the configured scope: ${url}`;
    }
    const issue = target.protocol === 'https:' ? httpsRequest : httpRequest;
    const mapped = state.hostRules[target.host];
    if (mapped) target.host = mapped;
    const message = await new Promise<IncomingMessage>((resolve, reject) => {
      // The shell's client states the length of a body it holds whole, as the page may not.
      const sent = Object.fromEntries(headers);
      if (body && !Object.keys(sent).some((name) => name.toLowerCase() === 'content-length')) sent['content-length'] = String(body.byteLength);
      const outgoing = issue(target, { method, headers: sent }, resolve);
      outgoing.on('error', (error) => reject(String(error)));
      if (body) outgoing.write(body);
      outgoing.end();
    });
    transfer.message = message;
    if (transfer.cancelled) message.destroy();
    transfer.chunks = streamOf(message)[Symbol.asyncIterator]();
    const answerHeaders: [string, string][] = [];
    for (let i = 0; i + 1 < message.rawHeaders.length; i += 2) {
      answerHeaders.push([message.rawHeaders[i] ?? '', message.rawHeaders[i + 1] ?? '']);
    }
    return { status: message.statusCode ?? 0, statusText: message.statusMessage ?? '', url, headers: answerHeaders, redirected: false };
  };

  const take = (body: Parameters<BackendHandler>[0]): [number, Transfer] => {
    const rid = Number(member(body, 'rid'));
    const transfer = transfers.get(rid);
    if (!transfer) throw `unknown request ${rid}`;
    return [rid, transfer];
  };

  const release = (rid: number, transfer: Transfer): void => {
    transfers.delete(rid);
    transfer.cancelled = true;
    transfer.message?.destroy();
  };

  const bodies: FakeBodyRoute = {
    open(rid, token, signal) {
      const transfer = transfers.get(rid);
      if (!transfer?.chunks || !claimAnswerBody(transfer, token)) return null;
      const chunks = transfer.chunks;
      return bodyReadable(
        async () => {
          try {
            const next = await chunks.next();
            if (next.done) transfers.delete(rid);
            return next.done ? null : next.value;
          } catch (error) {
            transfers.delete(rid);
            throw error;
          }
        },
        () => release(rid, transfer),
        signal,
      );
    },
  };

  const handlers: HandlerTable = {
    'plugin:http|fetch': (body) => {
      const url = member(body, 'url');
      if (typeof url !== 'string') throw 'invalid args `url` for command `plugin:http|fetch`: command plugin:http|fetch missing required key url';
      const rid = nextRid++;
      const headers = (member(body, 'headers') as [string, string][] | undefined) ?? [];
      const method = typeof member(body, 'method') === 'string' ? (member(body, 'method') as string) : 'GET';
      const token = bodyToken();
      transfers.set(rid, {
        request: { url, method, headers, body: bytesOf(member(body, 'body')) },
        token,
        answerTaken: false,
        chunks: null,
      });
      return { rid, body: bodyAddress('http', rid, token, state.bodyOrigin) };
    },
    'plugin:http|fetch_send': async (body) => {
      const [rid, transfer] = take(body);
      try {
        return { ...(await send(transfer)), rid };
      } catch (error) {
        transfers.delete(rid);
        throw error;
      }
    },
    'plugin:http|fetch_read_body': async (body) => {
      const [rid, transfer] = take(body);
      // How far the page has read a body it streams: this back end streams without a bound.
      if (member(body, 'read') !== undefined) return null;
      if (!transfer.chunks) throw `request ${rid} has no answer yet`;
      const next = await transfer.chunks.next();
      if (next.done) {
        transfers.delete(rid);
        return new Uint8Array();
      }
      return next.value;
    },
    'plugin:http|fetch_cancel': (body) => {
      const [rid, transfer] = take(body);
      release(rid, transfer);
      return null;
    },
    'plugin:http|fetch_cancel_body': (body) => {
      const [rid, transfer] = take(body);
      release(rid, transfer);
      return null;
    },
  };
  return { handlers, bodies };
}
