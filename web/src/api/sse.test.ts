import { describe, expect, it } from 'vitest';
import { createSseParser, decodeEngineEvent, maxSseDataLength, maxSseLineLength, SseLineTooLongError } from './sse';

const encoder = new TextEncoder();

/** Feeds `input` as bytes, `size` bytes per read, through a streaming decoder as the store does. */
function feed(input: string, size: number): string[] {
  const out: string[] = [];
  const parser = createSseParser((data) => out.push(data));
  const decoder = new TextDecoder('utf-8');
  const bytes = encoder.encode(input);
  for (let at = 0; at < bytes.length; at += size) parser.push(decoder.decode(bytes.subarray(at, at + size), { stream: true }));
  return out;
}

const event = (type: string, properties: Record<string, unknown> = {}) => JSON.stringify({ type, properties });
const wide = { text: 'é€😀 中文' };

const cases: Array<[string, string, string[]]> = [
  ['LF line ends, multi-byte text', `data: ${event('a', wide)}\n\n`, [event('a', wide)]],
  ['CRLF line ends', `data: ${event('a', wide)}\r\n\r\ndata: ${event('b')}\r\n\r\n`, [event('a', wide), event('b')]],
  ['comments, blank lines and an event name', `: keep-alive\n\nevent: ignored.name\ndata: ${event('c')}\n\n`, [event('c')]],
  ['a block without data', `event: x\nid: 7\n\n`, []],
  ['JSON split over data lines: joined by line feeds', `data: {"type":"s",\ndata:  "properties":{"k":"é"}}  \n\n`, ['{"type":"s",\n"properties":{"k":"é"}}']],
  ['split data lines with CRLF ends', `data: {"type":\r\ndata: "t"}\r\n\r\n`, ['{"type":\n"t"}']],
  ['two whole events in one block make one unparsable text', `data: ${event('first')}\ndata: ${event('second')}\n\n`, [`${event('first')}\n${event('second')}`]],
  ['empty data lines keep their place, data lines only', `data:\ndata: ${event('h')}\nevent: x\ndata:\n\n`, [`\n${event('h')}\n`]],
  ['only empty data lines dispatch nothing', `data:\ndata:  \n\n`, []],
  ['data trimmed of surrounding blanks', `data:   ${event('d')}  \n\n`, [event('d')]],
  ['a trailing event without its empty line', `data: ${event('e')}\n\ndata: ${event('f')}\n`, [event('e')]],
  ['unparsable JSON passes on, the next event too', `data: {nope\n\ndata: ${event('g')}\n\n`, ['{nope', event('g')]],
];

describe('stream parser', () => {
  it.each(cases)('%s, in every chunking', (_name, input, expected) => {
    const length = encoder.encode(input).length;
    for (let size = 1; size <= length; size += 1) expect(feed(input, size), `chunks of ${size}`).toEqual(expected);
  });

  it.each([
    ['a plain event', event('t', { k: 1 }), { type: 't', properties: { k: 1 } }],
    ['an event under payload', JSON.stringify({ payload: { type: 'p', properties: { k: 2 } } }), { type: 'p', properties: { k: 2 } }],
    ['an event without properties', JSON.stringify({ type: 'q' }), { type: 'q', properties: {} }],
  ])('decodes %s', (_name, data, expected) => {
    expect(decodeEngineEvent(data)).toEqual(expected);
  });

  it('joins a line of exactly 16 MiB of data fed in 64 KiB pieces into one event: the field name and blanks do not count', () => {
    const seen: string[] = [];
    const parser = createSseParser((data) => seen.push(data));
    const piece = 'x'.repeat(64 * 1024);
    parser.push('data:  ');
    for (let fed = 0; fed < maxSseDataLength; fed += piece.length) parser.push(piece.slice(0, Math.min(piece.length, maxSseDataLength - fed)));
    parser.push(' \r\n\r\n');
    expect(seen).toHaveLength(1);
    expect(seen[0]).toHaveLength(maxSseDataLength);
    // One more character of data is past the bound, however it is written.
    expect(() => createSseParser(() => undefined).push(`data: ${'x'.repeat(maxSseDataLength + 1)}\n`)).toThrow('SSE event data longer than');
  });

  it('ends the stream at a line longer than the limit, after the events before it', () => {
    const seen: string[] = [];
    const parser = createSseParser((data) => seen.push(data));
    parser.push(`data: ${event('before')}\n\ndata: `);
    const piece = 'y'.repeat(1024 * 1024);
    let pushed = 6;
    expect(() => {
      while (pushed <= maxSseLineLength) {
        parser.push(piece);
        pushed += piece.length;
      }
    }).toThrow(SseLineTooLongError);
    // Thrown by the piece that carried the line past the limit, not earlier.
    expect(pushed).toBeLessThanOrEqual(maxSseLineLength);
    expect(pushed + piece.length).toBeGreaterThan(maxSseLineLength);
    expect(seen).toEqual([event('before')]);
    expect(() => parser.push('\n\n')).toThrow(SseLineTooLongError);
    expect(seen).toEqual([event('before')]);

    // A complete line that long in one piece is refused as well; one at the limit is not.
    expect(() => createSseParser(() => undefined).push(`${'z'.repeat(maxSseLineLength + 1)}\n`)).toThrow(SseLineTooLongError);
    const atLimit: string[] = [];
    createSseParser((data) => atLimit.push(data)).push(`data:${' '.repeat(maxSseLineLength - 5 - maxSseDataLength)}${'z'.repeat(maxSseDataLength)}\n\n`);
    expect(atLimit[0]).toHaveLength(maxSseDataLength);
  });

  it('ends the stream when the data lines of one event add up past the limit', () => {
    const seen: string[] = [];
    const parser = createSseParser((data) => seen.push(data));
    const line = `data: ${'d'.repeat(1024 * 1024 - 1)}\n`;
    parser.push(`data: ${event('before')}\n\n`);
    let lines = 0;
    expect(() => {
      for (; lines <= 16; lines += 1) parser.push(line);
    }).toThrow('SSE event data longer than');
    // Sixteen lines and their line feeds fit; the seventeenth does not.
    expect(lines).toBe(16);
    expect(() => parser.push('\n')).toThrow(SseLineTooLongError);
    expect(seen).toEqual([event('before')]);

    // An event whose data lines stay within the limit is dispatched whole.
    const whole: string[] = [];
    const fits = createSseParser((data) => whole.push(data));
    for (let i = 0; i < 16; i += 1) fits.push(line);
    fits.push('\n');
    expect(whole).toHaveLength(1);
    expect(whole[0]).toHaveLength(16 * (1024 * 1024 - 1) + 15);
  });

  it('refuses data that is not JSON', () => {
    expect(() => decodeEngineEvent('{nope')).toThrow();
  });
});
