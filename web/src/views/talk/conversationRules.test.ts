// The conversation page's rules as tables: titles, slash answers, the drawn
// list, the files of a conversation, scrolling and the divider.
import { describe, expect, it } from 'vitest';
import type { MessageEntry, MessagePart } from '../../stores/message';
import { conversationFiles } from './chat/conversationFiles';
import { mergeDisplayList } from './chat/displayList';
import { afterScroll, dividerPercent } from './chat/scrollRules';
import { conversationTitle, newSessionId, slashExchange, slashReply, slashTitle } from './conversationRules';

describe('titles and the id "/new" reports', () => {
  it.each([
    ['a short prompt', '你好', '你好...', '斜杠命令: 你好...'],
    ['20 and 15 characters, counted as characters', '一二三四五六七八九十一二三四五六七八九十多余', '一二三四五六七八九十一二三四五六七八九十...', '斜杠命令: 一二三四五六七八九十一二三四五...'],
    ['a character outside the basic plane counts once', `${'😀'.repeat(21)}`, `${'😀'.repeat(20)}...`, `斜杠命令: ${'😀'.repeat(15)}...`],
  ])('%s', (_name, text, title, slash) => {
    expect(conversationTitle(text)).toBe(title);
    expect(slashTitle(text)).toBe(slash);
  });

  it.each<[unknown, string | null]>([
    ['已新建会话，会话 ID: ses_Ab12', 'ses_Ab12'],
    ['会话 ID:ses_x9。', 'ses_x9'],
    ['会话 ID:   ses_1 其余', 'ses_1'],
    ['会话ID: ses_1', null],
    ['会话 ID: sess_1', null],
    [undefined, null],
  ])('%j gives %j', (message, id) => {
    expect(newSessionId(message)).toBe(id);
  });

  it.each<[Parameters<typeof slashReply>[0], string | null]>([
    [{ success: true, message: '可用的命令： /new /help' }, '可用的命令： /new /help'],
    [{ success: true }, '命令执行成功'],
    [{ success: false, error: '未知命令: /x' }, '未知命令: /x'],
    [{ success: false }, '命令执行失败'],
    [{ error: 'boom' } as never, 'boom'],
    [{} as never, null],
    [undefined, null],
  ])('answer %j is written as %j', (answer, reply) => {
    expect(slashReply(answer)).toBe(reply);
  });

  it('writes a command and its answer under ids of the same milliseconds', () => {
    expect(slashExchange('s1', '/help', '帮助', 42)).toEqual([
      { info: { id: 'slash-user-42', sessionID: 's1', role: 'user' }, parts: [{ id: 'slash-user-part-42', sessionID: 's1', messageID: 'slash-user-42', type: 'text', text: '/help' }] },
      { info: { id: 'slash-assistant-42', sessionID: 's1', role: 'assistant' }, parts: [{ id: 'slash-assistant-part-42', sessionID: 's1', messageID: 'slash-assistant-42', type: 'text', text: '帮助' }] },
    ]);
    expect(slashExchange('s1', '/x', null, 7).map((m) => m.info.id)).toEqual(['slash-user-7']);
  });
});

const entry = (id: string, tag = '', parts: MessagePart[] = []): MessageEntry => ({ info: { id, sessionID: 's', role: tag }, parts });

describe('drawn list', () => {
  const ids = (list: MessageEntry[]) => list.map((e) => `${e.info.id}${e.info.role}`);
  it.each<[string, MessageEntry[], MessageEntry[], string[]]>([
    ['history alone', [entry('a'), entry('b')], [], ['a', 'b']],
    ['live alone', [], [entry('x', '*')], ['x*']],
    ['live after history', [entry('a'), entry('b')], [entry('c', '*'), entry('d', '*')], ['a', 'b', 'c*', 'd*']],
    ['a message in both shows once, live, at its place', [entry('a'), entry('b'), entry('c')], [entry('b', '*'), entry('d', '*')], ['a', 'b*', 'c', 'd*']],
  ])('%s', (_name, history, live, expected) => {
    expect(ids(mergeDisplayList(history, live))).toEqual(expected);
  });
});

describe('files of a conversation', () => {
  let n = 0;
  const tool = (name: string, state: Record<string, unknown>): MessagePart => ({ id: `t${n++}`, sessionID: 's', messageID: 'm', type: 'tool', tool: name, state });
  const children: Record<string, MessageEntry[]> = {
    child: [entry('c1', '', [tool('write', { input: { filePath: '/w/child.md' } }), tool('remote_agent', { metadata: { sessionId: 'child' } })])],
  };

  it('takes file tabs, writes and edits of both key spellings, each sub-agent once, then the live paths, without repeats', () => {
    const list = [
      entry('m1', '', [
        tool('tab_file', { metadata: { url: '/w/a.html' } }),
        tool('write', { input: { filePath: '/w/b.ts' } }),
        tool('edit', { input: { file_path: '/w/c.py' } }),
        tool('bash', { input: { command: 'ls' } }),
        { id: 'x', sessionID: 's', messageID: 'm1', type: 'text', text: '/w/not-a-file' },
      ]),
      entry('m2', '', [
        tool('remote_agent', { metadata: { sessionId: 'child' } }),
        tool('remote_agent', { metadata: { sessionId: 'child' } }),
        tool('remote_agent', { metadata: {} }),
        tool('edit', { input: { filePath: '/w/b.ts' } }),
      ]),
    ];
    expect(conversationFiles(list, (id) => children[id] ?? [], ['/w/live.txt', '/w/a.html'])).toEqual([
      '/w/a.html',
      '/w/b.ts',
      '/w/c.py',
      '/w/child.md',
      '/w/live.txt',
    ]);
  });
});

describe('scrolling and the divider', () => {
  const facts = (previousTop: number, top: number, scrollHeight = 2000, clientHeight = 500) => ({ previousTop, top, scrollHeight, clientHeight });
  it.each<[string, ReturnType<typeof facts>, boolean, boolean, boolean]>([
    ['10 px up keeps following', facts(800, 790), true, true, true],
    ['11 px up stops following', facts(800, 789), true, false, true],
    ['ending 99 px from the bottom follows again', facts(1300, 1401), false, true, false],
    ['ending 100 px from the bottom does not', facts(1300, 1400), false, false, false],
    ['an upward scroll that ends near the bottom still follows', facts(1500, 1450), true, true, false],
    ['the button shows beyond 300 px', facts(1199, 1199), false, false, true],
    ['and not at 300 px', facts(1200, 1200), false, false, false],
  ])('%s', (_name, f, before, follow, button) => {
    expect(afterScroll(f, before)).toEqual({ autoFollow: follow, showButton: button });
  });

  it.each<[number, number]>([
    [100, 42],
    [520, 42],
    [550, 45],
    [700, 60],
    [900, 60],
  ])('a pointer at x=%d over a body from 100 to 1100 gives %d%%', (x, percent) => {
    expect(dividerPercent(x, 100, 1000)).toBeCloseTo(percent);
  });
});
