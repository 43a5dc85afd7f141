// What a conversation's messages turn into on screen, as tables: turns, the
// user's text and attachments, the shown parts, pictures and error links.
import { describe, expect, it } from 'vitest';
import type { MessageEntry, MessagePart } from '../../stores/message';
import { splitByLinks } from './errorPieces';
import { fileSource } from './fileSource';
import { groupTurns } from './groupTurns';
import { normaliseEntries } from './messageEntries';
import { isPartShown } from './partFilter';
import { isPicture, userAttachments, userText } from './userContent';

const message = (id: string, role: string, parts: Array<Partial<MessagePart>> = []): MessageEntry => ({
  info: { id, sessionID: 's1', role },
  parts: parts.map((p, i) => ({ id: `${id}-p${i}`, sessionID: 's1', messageID: id, type: 'text', ...p })),
});

describe('turn grouping', () => {
  const shape = (list: MessageEntry[]) =>
    groupTurns(list).map((t) => [t.id, t.userMessage?.info.id ?? null, t.assistantMessages.map((m) => m.info.id)]);

  it.each<[string, MessageEntry[], unknown[]]>([
    ['answers before the first user message form a turn without user', [message('a1', 'assistant'), message('a2', 'assistant'), message('u1', 'user'), message('a3', 'assistant')], [['a1', null, ['a1', 'a2']], ['u1', 'u1', ['a3']]]],
    ['two user messages in a row', [message('u1', 'user'), message('u2', 'user'), message('a1', 'assistant')], [['u1', 'u1', []], ['u2', 'u2', ['a1']]]],
    ['a message without role counts as an answer', [message('u1', 'user'), message('x', '')], [['u1', 'u1', ['x']]]],
    ['nothing', [], []],
  ])('%s', (_name, list, expected) => {
    expect(shape(list)).toEqual(expected);
  });

  it('normalises entries without info from their own keys, and keeps each normalised entry', () => {
    const raw = [{ id: 'm1', role: 'user', extra: 1, parts: [{ id: 'p' }] }, { id: 'm2', sessionID: 'other' }, { info: { id: 'm3', sessionID: 'c', role: 'assistant' } }, 'junk'];
    const entries = normaliseEntries(raw, 'child');
    expect(entries.map((e) => [e.info.id, e.info.role, e.info.sessionID, e.parts.length])).toEqual([
      ['m1', 'user', 'child', 1],
      ['m2', undefined, 'other', 0],
      ['m3', 'assistant', 'c', 0],
    ]);
    expect(entries[0]!.info).toMatchObject({ extra: 1 });
    expect(normaliseEntries(raw, 'child')[0]).toBe(entries[0]);
  });
});

describe('user text and attachments', () => {
  it.each<[string, Array<Partial<MessagePart>>, string, Array<[string, string, string, string]>]>([
    [
      'the three sources in part order, with the typed text alone as text',
      [
        { text: '看看' },
        { text: '文件路径：/w/a.png', synthetic: true, _fileMeta: { originalPath: '/w/a.png', filename: 'a.png', mime: 'image/png' } },
        { text: '这两个' },
        { text: '文件路径：/w/报告.docx', synthetic: true },
        { type: 'file', url: 'file:///w/c.jpg', filename: 'c.jpg', mime: 'image/jpeg' },
      ],
      '看看这两个',
      [
        ['file:///w/a.png', 'a.png', 'image/png', '/w/a.png'],
        ['file:///w/报告.docx', '报告.docx', 'application/octet-stream', '/w/报告.docx'],
        ['file:///w/c.jpg', 'c.jpg', 'image/jpeg', '/w/c.jpg'],
      ],
    ],
    [
      'fallbacks for missing names and types; a file part without url and other synthetic texts give none',
      [
        { text: 'x', synthetic: true, _fileMeta: { originalPath: '/w/noname' } },
        { text: '文件路径：/w/dir/', synthetic: true },
        { type: 'file', url: 'https://host/pic' },
        { type: 'file', url: '' },
        { text: '系统提示', synthetic: true },
      ],
      '',
      [
        ['file:///w/noname', 'attachment', 'application/octet-stream', '/w/noname'],
        ['file:///w/dir/', 'attachment', 'application/octet-stream', '/w/dir/'],
        ['https://host/pic', 'attachment', 'application/octet-stream', 'https://host/pic'],
      ],
    ],
  ])('%s', (_name, parts, text, attachments) => {
    const user = message('u', 'user', parts);
    expect(userText(user)).toBe(text);
    expect(userAttachments(user).map((a) => [a.url, a.filename, a.mime, a.path])).toEqual(attachments);
  });

  it('tells pictures from other files by MIME type', () => {
    const [picture, file] = userAttachments(
      message('u', 'user', [
        { text: '', synthetic: true, _fileMeta: { originalPath: '/a.webp', filename: 'a.webp', mime: 'image/webp' } },
        { text: '文件路径：/b.png', synthetic: true },
      ]),
    );
    expect([isPicture(picture!), isPicture(file!)]).toEqual([true, false]);
  });
});

describe('shown parts', () => {
  const part = (type: string, extra: Partial<MessagePart> = {}): MessagePart => ({ id: 'p', sessionID: 's', messageID: 'm', type, ...extra });
  // developer mode × thinking: [on,on], [on,off], [off,on], [off,off]
  it.each<[string, MessagePart, boolean[]]>([
    ['reasoning', part('reasoning'), [true, false, false, false]],
    ['step-start', part('step-start'), [true, true, false, false]],
    ['step-finish', part('step-finish'), [true, true, false, false]],
    ['an unknown type', part('snapshot'), [true, true, false, false]],
    ['text', part('text'), [true, true, true, true]],
    ['agent', part('agent'), [true, true, true, true]],
    ['file', part('file'), [true, true, true, true]],
    ['a tool', part('tool', { tool: 'bash' }), [true, true, true, true]],
    ['the file-tab tool', part('tool', { tool: 'tab_file' }), [false, false, false, false]],
  ])('%s', (_name, p, expected) => {
    const modes: Array<[boolean, boolean]> = [[true, true], [true, false], [false, true], [false, false]];
    expect(modes.map(([developer, thinking]) => isPartShown(p, developer, thinking))).toEqual(expected);
  });
});

describe('file part source', () => {
  const part = (extra: Partial<MessagePart>): MessagePart => ({ id: 'p', sessionID: 's', messageID: 'm', type: 'file', mime: 'image/png', ...extra });
  it.each<[string, Partial<MessagePart>, string | null]>([
    ['raw data with its media type becomes a data URL', { data: 'iVBOR', mediaType: 'image/png' }, 'data:image/png;base64,iVBOR'],
    ['data that already is a data URL stays', { data: 'data:image/gif;base64,R0lG', mediaType: 'image/gif' }, 'data:image/gif;base64,R0lG'],
    ['raw data without media type is taken as it is', { data: 'iVBOR' }, 'iVBOR'],
    ['url comes first, then src, then source', { src: 'b.png', source: 'c.png', url: 'a.png' }, 'a.png'],
    ['source when nothing else', { source: 'c.png' }, 'c.png'],
    ['nothing to show', {}, null],
  ])('%s', (_name, extra, expected) => {
    expect(fileSource(part(extra))).toBe(expected);
  });
});

describe('error links', () => {
  const order = { text: '订购', url: 'https://console/order' };
  const register = { text: '注册', url: 'https://console/register' };
  it.each<[string, string, Array<{ text: string; url: string }>, Array<[string, string?]>]>([
    [
      'every occurrence of two links, ordered by position',
      '请注册账号并订购，或先订购再注册',
      [order, register],
      [['请'], ['注册', register.url], ['账号并'], ['订购', order.url], ['，或先'], ['订购', order.url], ['再'], ['注册', register.url]],
    ],
    ['a link text that does not occur', '额度已用完', [order], [['额度已用完']]],
    ['no links', '出错了', [], [['出错了']]],
  ])('%s', (_name, messageText, links, expected) => {
    expect(splitByLinks(messageText, links).map((p) => (p.url ? [p.text, p.url] : [p.text]))).toEqual(expected);
  });
});
