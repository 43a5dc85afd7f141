import { describe, expect, it } from 'vitest';
import { enterAction, type EnterKeyEvent } from './enterKey';

describe('Enter in the composer', () => {
  const key = (mods: Partial<EnterKeyEvent> = {}): EnterKeyEvent => ({ key: 'Enter', ...mods });
  it.each<[string, EnterKeyEvent, boolean, string, ReturnType<typeof enterAction>]>([
    ['Enter sends', key(), false, 'hi', 'send'],
    ['Shift+Enter breaks', key({ shiftKey: true }), false, 'hi', 'break'],
    ['Ctrl+Enter breaks', key({ ctrlKey: true }), false, 'hi', 'break'],
    ['Meta+Enter breaks', key({ metaKey: true }), false, 'hi', 'break'],
    ['with enterBreak, Enter breaks', key(), true, 'hi', 'break'],
    ['with enterBreak, Shift+Enter sends', key({ shiftKey: true }), true, 'hi', 'send'],
    ['with enterBreak, Ctrl+Enter sends', key({ ctrlKey: true }), true, 'hi', 'send'],
    ['a blank text is not sent, nor broken', key(), false, ' \n ', 'nothing'],
    ['a blank text still takes a line break', key({ shiftKey: true }), false, '', 'break'],
    ['a composition key is the input method\'s', key({ isComposing: true }), false, 'hi', null],
    ['key code 229 is the input method\'s', key({ keyCode: 229 }), false, 'hi', null],
    ['other keys are not ours', { key: 'a' }, false, 'hi', null],
  ])('%s', (_name, event, enterBreak, text, expected) => {
    expect(enterAction(event, enterBreak, text)).toBe(expected);
  });
});
