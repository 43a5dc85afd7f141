// The composer's rules as tables: keys, the slash menu's commands and place,
// sub-agent entries, and what attachments may be.
import { describe, expect, it } from 'vitest';
import { attachmentEntry, isDroppedPicture, joinPath, remoteRefusal, storedPictureName, takesPasteOver, withinLimit } from './attachments';
import { composerHandlesKey, composerKeyAction, type ComposerKeyAction, type ComposerKeyContext } from './composerKeys';
import type { EnterKeyEvent } from './enterKey';
import { menuPosition, type Rect } from './menuPosition';
import { aliasText, BUILTIN_COMMANDS, filterCommands, mergeCommands, opensMenu } from './slashCommands';
import { computerEntry, mapSubAgents } from './subAgents';

describe('keys in the text box', () => {
  const history = ['third', 'second', 'first'];
  const at = (text: string, caret: number, more: Partial<ComposerKeyContext> = {}): ComposerKeyContext => ({
    historyEnabled: true,
    history,
    historyIndex: -1,
    parked: '',
    text,
    selectionStart: caret,
    selectionEnd: caret,
    enterBreak: false,
    isInputPage: false,
    ...more,
  });
  const up: EnterKeyEvent = { key: 'ArrowUp' };
  const down: EnterKeyEvent = { key: 'ArrowDown' };
  const walk = (take: boolean, index: number, parked: string, text?: string): ComposerKeyAction => ({
    stopHints: false,
    history: text === undefined ? { take, index, parked } : { take, index, parked, text },
  });
  const none: ComposerKeyAction = { stopHints: false };

  it.each<[string, EnterKeyEvent, ComposerKeyContext, ComposerKeyAction]>([
    ['ArrowUp parks the typed text and shows the newest entry', up, at('draft', 5), walk(true, 0, 'draft', 'third')],
    ['ArrowUp goes one older', up, at('third', 5, { historyIndex: 0, parked: 'draft' }), walk(true, 1, 'draft', 'second')],
    ['ArrowUp stays at the oldest', up, at('first', 5, { historyIndex: 2, parked: 'draft' }), walk(true, 2, 'draft', 'first')],
    ['ArrowUp in several lines is the caret\'s unless at the start', up, at('a\nb', 3), none],
    ['ArrowUp in several lines at the very start recalls', up, at('a\nb', 0), walk(true, 0, 'a\nb', 'third')],
    ['without backOpen or a conversation the keys are the text box\'s', up, at('draft', 5, { historyEnabled: false }), none],
    ['with an empty history too', up, at('draft', 5, { history: [] }), none],
    ['ArrowDown before any walk is the text box\'s', down, at('draft', 5), none],
    ['ArrowDown at the end goes newer', down, at('second', 6, { historyIndex: 1, parked: 'draft' }), walk(true, 0, 'draft', 'third')],
    ['ArrowDown from the newest brings the parked text back', down, at('third', 5, { historyIndex: 0, parked: 'draft' }), walk(true, -1, '', 'draft')],
    ['ArrowDown elsewhere ends the walk and moves the caret', down, at('second', 2, { historyIndex: 1, parked: 'draft' }), walk(false, -1, 'draft')],
    ['a composition key stops the hints', { key: 'a', isComposing: true }, at('', 0, { isInputPage: true }), { stopHints: true }],
    ['key code 229 stops them too and is no Enter', { key: 'Enter', keyCode: 229 }, at('hi', 2), { stopHints: true }],
    ['Enter sends', { key: 'Enter' }, at('hi', 2), { stopHints: false, enter: 'send' }],
    ['Shift+Enter breaks the line with enterBreak off', { key: 'Enter', shiftKey: true }, at('hi', 2), { stopHints: false, enter: 'break' }],
    ['with enterBreak on, Enter breaks', { key: 'Enter' }, at('hi', 2, { enterBreak: true }), { stopHints: false, enter: 'break' }],
    ['Tab on the empty landing composer takes the hint', { key: 'Tab' }, at('', 0, { isInputPage: true }), { stopHints: false, useHint: true }],
    ['Tab with text is the text box\'s', { key: 'Tab' }, at('x', 1, { isInputPage: true }), none],
    ['Tab under a conversation is the text box\'s', { key: 'Tab' }, at('', 0), none],
    ['a character is the text box\'s', { key: 'a' }, at('hi', 2, { isInputPage: true }), none],
    ['Backspace too', { key: 'Backspace' }, at('', 0, { isInputPage: true }), none],
  ])('%s', (_name, event, context, expected) => {
    expect(composerKeyAction(event, context)).toEqual(expected);
    // The composer reads its context only for the keys it may act on: none of the others may need it.
    if (!composerHandlesKey(event)) expect(expected).toEqual(none);
  });
});

describe('slash commands', () => {
  const merged = mergeCommands(BUILTIN_COMMANDS, [
    { name: 'help', description: '列出可用的命令', category: 'general' },
    { name: 'compact', description: '压缩上下文', category: 'session' },
  ]);

  it('keeps the built-in order, replaces a command of the same name in place without its aliases, appends the rest', () => {
    expect(merged.map((c) => c.name)).toEqual([...BUILTIN_COMMANDS.map((c) => c.name), 'compact']);
    expect(merged[0]).toEqual({ name: 'help', description: '列出可用的命令', category: 'general' });
    expect(mergeCommands(BUILTIN_COMMANDS, null)).toEqual(BUILTIN_COMMANDS);
  });

  it.each<[string, string[]]>([
    ['', merged.map((c) => c.name)],
    ['HEL', ['help']],
    ['上下文', ['context', 'compact']],
    ['管理', ['config', 'context']],
    ['restart', ['new']],
    ['?', []],
    ['nothing like it', []],
  ])('search %j matches name, description, category or an alias in any case', (search, names) => {
    expect(filterCommands(merged, search).map((c) => c.name)).toEqual(names);
  });

  it('writes aliases with their slash, and opens only on a text that starts with "/"', () => {
    expect(aliasText(BUILTIN_COMMANDS.find((c) => c.name === 'context')!)).toBe('/ctx, /上下文');
    expect([opensMenu('/'), opensMenu('/he'), opensMenu(' /'), opensMenu('a/'), opensMenu('')]).toEqual([true, true, false, false, false]);
  });
});

describe('slash menu position (360 × 400, window 1200 × 900)', () => {
  const rect = (top: number, bottom: number, left = 100): Rect => ({ top, bottom, left, right: left + 600 });
  it.each<[string, { x: number; y: number }, Rect | null, { x: number; y: number }]>([
    ['4 px under the box at its left edge', { x: 100, y: 204 }, rect(150, 200), { x: 100, y: 204 }],
    ['exactly 400 px below stays below', { x: 100, y: 504 }, rect(450, 500), { x: 100, y: 504 }],
    ['399 px below with more above goes above, 404 px over the box top', { x: 100, y: 505 }, rect(480, 501), { x: 100, y: 76 }],
    ['little room both ways, but less above, stays below', { x: 100, y: 704 }, rect(150, 700), { x: 100, y: 704 }],
    ['ends 20 px before the right edge', { x: 900, y: 204 }, rect(150, 200, 900), { x: 820, y: 204 }],
    ['right edge exactly 20 px away stays', { x: 820, y: 204 }, rect(150, 200, 820), { x: 820, y: 204 }],
    ['without a box, moved up to end 20 px above the bottom', { x: 100, y: 700 }, null, { x: 100, y: 480 }],
    ['without a box and room enough, left alone', { x: 100, y: 480 }, null, { x: 100, y: 480 }],
  ])('%s', (_name, position, inputRect, expected) => {
    expect(menuPosition(position, inputRect, 1200, 900)).toEqual(expected);
  });
});

describe('sub-agent entries', () => {
  it('sort by order with none last, keep the answer\'s order on ties, and name, tag and flag each entry', () => {
    const entries = mapSubAgents({
      research: { enabled: true, alias: '深度研究', labels: ['调研', '报告'], description: '检索', order: 2 },
      Browser: { enabled: false, order: 1 },
      coder: { enabled: true, order: 2 },
      analyst: { description: '表格' },
    });
    expect(entries).toEqual([
      { id: 'BROWSER', name: 'Browser', isOpen: false, tags: [], description: '', isExperimental: true, isLoading: false },
      { id: 'RESEARCH', name: '深度研究', isOpen: true, tags: ['调研', '报告'], description: '检索', isExperimental: false, isLoading: false },
      { id: 'CODER', name: 'coder', isOpen: true, tags: [], description: '', isExperimental: false, isLoading: false },
      { id: 'ANALYST', name: 'analyst', isOpen: false, tags: [], description: '表格', isExperimental: false, isLoading: false },
    ]);
  });

  it('read an answer that is not a map as none, and make the Computer entry from the engine\'s switch', () => {
    expect([mapSubAgents(null), mapSubAgents(true as never), mapSubAgents([] as never)]).toEqual([[], [], []]);
    expect(computerEntry({ enabled: true })).toEqual({
      id: 'COMPUTER_OPERATION',
      name: 'Computer',
      isOpen: true,
      tags: ['电脑操作'],
      description: '允许 AI 代理操作你的电脑，包括鼠标点击、键盘输入、截屏等。',
      isExperimental: true,
      isLoading: false,
    });
  });
});

describe('attachments', () => {
  it.each<[number, number, number, number]>([
    // already valid, offered, taken, cut
    [0, 15, 15, 0],
    [14, 1, 1, 0],
    [15, 1, 0, 1],
    [13, 5, 2, 3],
  ])('with %i attached, %i more: %i taken, %i cut', (valid, offered, taken, cut) => {
    expect(withinLimit(Array.from({ length: offered }, (_, i) => i), valid)).toEqual({
      taken: Array.from({ length: taken }, (_, i) => i),
      cut,
    });
  });

  it.each<[string, number, string | null]>([
    ['a.pdf', 10_485_760, null],
    ['a.pdf', 10_485_761, '文件 a.pdf 超过10M，上传失败'],
    ['a.pdf', 0, '文件 a.pdf 大小不能为0'],
    ['', 12, '文件名称不能为空'],
    ['a.pdf', 1, null],
  ])('a remote site given %j of %i bytes answers %j', (name, size, refusal) => {
    expect(remoteRefusal(name, size)).toBe(refusal);
  });

  it.each<[string, string, boolean]>([
    ['photo.PNG', '', true],
    ['scan.heif', '', true],
    ['shot', 'image/webp', true],
    ['notes.txt', 'text/plain', false],
    ['archive.svg.zip', 'application/zip', false],
  ])('a dropped %j (%j) counts as a picture: %s', (name, type, picture) => {
    expect(isDroppedPicture({ name, type })).toBe(picture);
  });

  it.each<[string, string]>([
    ['cat.jpg', 'cat_1700.jpg'],
    ['screen shot.v2.png', 'screen shot.v2_1700.png'],
    ['clipboard', 'clipboard_1700.png'],
    ['..\\..\\evil.png', 'evil_1700.png'],
    ['../../.ssh/key.png', 'key_1700.png'],
    ['C:\\Users\\a\\pic.gif', 'pic_1700.gif'],
    ['bad\u0000na\u001fme\u007f.png', 'badname_1700.png'],
  ])('a dropped %j is stored as %j', (name, stored) => {
    const folder = joinPath('/home/u/work', 'paste-images');
    const path = joinPath(folder, storedPictureName(name, 1700));
    expect(path).toBe(`/home/u/work/paste-images/${stored}`);
  });

  it('names a chosen file by its last segment and types it by its extension', () => {
    expect(attachmentEntry('/home/u/报告.DOCX', 2048)).toEqual({
      fileInfo: { name: '报告.DOCX', size: 2048, mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' },
      fileIcon: 'word',
      path: '/home/u/报告.DOCX',
      isValidFile: true,
      mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    });
  });

  const items = (...list: Array<[string, string]>) => list.map(([kind, type]) => ({ kind, type }));
  it.each<[string, Parameters<typeof takesPasteOver>[0], boolean]>([
    ['a file item', { items: items(['file', 'application/pdf']) }, true],
    ['a picture item', { items: items(['file', 'image/png']) }, true],
    ['a file manager\'s URI list', { items: items(['string', 'text/uri-list']), types: ['text/uri-list'], getData: () => 'file:///home/u/a.txt\r\n' }, true],
    ['a URI list the web view shows by its type alone', { items: items(['string', 'text/uri-list']), types: ['text/uri-list'], getData: () => '' }, true],
    ['a URI list of web links', { items: items(['string', 'text/uri-list']), types: ['text/uri-list'], getData: () => '# from a browser\nhttps://example.com/' }, false],
    ['plain text', { items: items(['string', 'text/plain']), types: ['text/plain'], getData: () => 'file:///not/a/list' }, false],
    ['what the web view shows of a copied picture: nothing', { items: [], types: [] }, true],
    ['no data at all', null, false],
  ])('a paste of %s is taken over: %s', (_name, data, expected) => {
    expect(takesPasteOver(data)).toBe(expected);
  });
});
