// The engine's event stream, decoded text in, data texts out. An event is a block
// of lines ended by an empty line; its "data:" lines, each trimmed, are joined
// with line feeds (the engine writes one, other servers may split the JSON over
// several) and the event name is ignored: the type travels inside the JSON.

export interface SseParser {
  /**
   * Feeds decoded text; every event completed by it reaches `onData` in order.
   * Throws `SseLineTooLongError` once the data of one event grows past
   * `maxSseDataLength`, or a line past `maxSseLineLength`: the stream is broken
   * then, and the parser takes nothing more.
   */
  push(text: string): void;
}

/** The most data one event may carry, in UTF-16 code units (16 MiB): its data lines, trimmed, joined by line feeds. */
export const maxSseDataLength = 16 * 1024 * 1024;

/**
 * The longest line a stream may carry: a data line holding all the data an event may,
 * with room for its field name, the blanks around the data and a carriage return. The
 * bound is on the data; this one only keeps a line that never ends from growing.
 */
export const maxSseLineLength = maxSseDataLength + 1024;

/** A line grew past `maxSseLineLength` without ending, or an event's data past `maxSseDataLength`. */
export class SseLineTooLongError extends Error {
  constructor(what: 'line' | 'event data' = 'line') {
    super(`SSE ${what} longer than ${what === 'line' ? maxSseLineLength : maxSseDataLength} characters`);
    this.name = 'SseLineTooLongError';
  }
}

/** An engine event: `type` and `properties`. */
export interface EngineEvent {
  type: string;
  properties: Record<string, unknown>;
}

/** A parser that calls `onData` with the data text of each completed event. */
export function createSseParser(onData: (data: string) => void): SseParser {
  // The unfinished line, in the pieces it came in: each push scans only its own text, so a
  // long line costs time in proportion to its length, not to the square of it.
  let partial: string[] = [];
  let partialLength = 0;
  let broken = false;
  // The data lines of the event being read, and their length joined.
  let pending: string[] = [];
  let pendingLength = 0;

  const overflow = (what?: 'event data'): never => {
    broken = true;
    partial = [];
    partialLength = 0;
    pending = [];
    pendingLength = 0;
    throw new SseLineTooLongError(what);
  };

  const line = (raw: string): void => {
    // Gateways and servers that end lines with CRLF would otherwise leave a lone
    // "\r" where the empty separator line belongs, and no event would ever complete.
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (text.startsWith('data:')) {
      const data = text.slice(5).trim();
      pendingLength += data.length + (pending.length > 0 ? 1 : 0);
      if (pendingLength > maxSseDataLength) overflow('event data');
      pending.push(data);
    } else if (text === '') {
      const data = pending.join('\n');
      pending = [];
      pendingLength = 0;
      if (data.trim() !== '') onData(data);
    }
    // "event:" lines, comments and anything else are ignored.
  };

  return {
    push(text) {
      if (broken) throw new SseLineTooLongError();
      let start = 0;
      for (let cut = text.indexOf('\n'); cut >= 0; cut = text.indexOf('\n', start)) {
        if (partialLength + (cut - start) > maxSseLineLength) overflow();
        let whole = text.slice(start, cut);
        if (partial.length > 0) {
          partial.push(whole);
          whole = partial.join('');
          partial = [];
          partialLength = 0;
        }
        line(whole);
        start = cut + 1;
      }
      // The piece after the last line feed waits for the rest of its line.
      if (start < text.length) {
        partialLength += text.length - start;
        if (partialLength > maxSseLineLength) overflow();
        partial.push(text.slice(start));
      }
    },
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** The event of a data text: the JSON object itself or its `payload`. Throws on text that is not JSON. */
export function decodeEngineEvent(data: string): EngineEvent {
  const parsed: unknown = JSON.parse(data);
  const event = isRecord(parsed) && isRecord(parsed.payload) ? parsed.payload : parsed;
  if (!isRecord(event)) return { type: '', properties: {} };
  return {
    type: typeof event.type === 'string' ? event.type : '',
    properties: isRecord(event.properties) ? event.properties : {},
  };
}
