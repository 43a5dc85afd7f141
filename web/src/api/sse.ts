// The engine's event stream, decoded text in, data texts out. An event is a block
// of lines ended by an empty line; only its last "data:" line counts and the
// event name is ignored: the type travels inside the JSON.

export interface SseParser {
  /** Feeds decoded text; every event completed by it reaches `onData` in order. */
  push(text: string): void;
}

/** An engine event: `type` and `properties`. */
export interface EngineEvent {
  type: string;
  properties: Record<string, unknown>;
}

/** A parser that calls `onData` with the data text of each completed event. */
export function createSseParser(onData: (data: string) => void): SseParser {
  let buffer = '';
  let pending: string | null = null;

  const line = (raw: string): void => {
    // Gateways and servers that end lines with CRLF would otherwise leave a lone
    // "\r" where the empty separator line belongs, and no event would ever complete.
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (text.startsWith('data:')) {
      pending = text.slice(5).trim();
    } else if (text === '') {
      if (pending !== null && pending !== '') {
        const data = pending;
        pending = null;
        onData(data);
      }
    }
    // "event:" lines, comments and anything else are ignored.
  };

  return {
    push(text) {
      buffer += text;
      let start = 0;
      for (let cut = buffer.indexOf('\n', start); cut >= 0; cut = buffer.indexOf('\n', start)) {
        line(buffer.slice(start, cut));
        start = cut + 1;
      }
      // The piece after the last line feed waits for the rest of its line.
      buffer = buffer.slice(start);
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
