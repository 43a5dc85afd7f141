import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTypingOrder } from './typingOrder';

// Events as the web view hands them over: each carries the time it was made, and they may
// arrive in another order. A synthetic key does not type, so `key` types as the page would
// when nothing prevented it.
const made = <T extends Event>(event: T, time: number): T => {
  Object.defineProperty(event, 'timeStamp', { value: time });
  return event;
};

function key(text: string, time: number): void {
  const target = document.activeElement ?? document.body;
  const event = made(new KeyboardEvent('keydown', { key: text, bubbles: true, cancelable: true }), time);
  target.dispatchEvent(event);
  if (event.defaultPrevented) return;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    target.setRangeText(text, target.selectionStart ?? 0, target.selectionEnd ?? 0, 'end');
    target.dispatchEvent(new InputEvent('input', { bubbles: true, data: text }));
  }
}

/** A press on `field` made at `time`: it takes the focus after the listeners ran. */
function press(field: HTMLElement | null, time: number): void {
  (field ?? document.body).dispatchEvent(made(new MouseEvent('mousedown', { bubbles: true, cancelable: true }), time));
  if (field) field.focus();
  else (document.activeElement as HTMLElement | null)?.blur();
}

let uninstall: () => void;
let first: HTMLTextAreaElement;
let second: HTMLInputElement;
const seen: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<textarea id="first"></textarea><input id="second" type="text" maxlength="6">';
  first = document.querySelector('#first')!;
  second = document.querySelector('#second')!;
  // What a v-model would see.
  second.addEventListener('input', () => seen.push(second.value));
  seen.length = 0;
  uninstall = installTypingOrder(window);
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

describe('typed text stays in the field it was typed into', () => {
  it('keys made before a click but arriving after it go to the field left', () => {
    first.focus();
    key('d', 10);
    key('o', 20);
    press(second, 100);
    key('n', 30);
    key('e', 40);
    key('x', 110);
    vi.runAllTimers();
    expect([first.value, second.value]).toEqual(['done', 'x']);
  });

  it('keys made after a click but arriving before it go to the field the click focused', () => {
    first.focus();
    key('a', 10);
    key('w', 110);
    key('a', 120);
    press(second, 100);
    key('l', 130);
    vi.runAllTimers();
    key('k', 140);
    expect([first.value, second.value]).toEqual(['a', 'walk']);
    // The field's listeners heard each character as typing.
    expect(seen).toEqual(['w', 'wa', 'wal', 'walk']);
  });

  it('a key made after a click that focused nothing yet is not lost', () => {
    key('w', 110);
    press(second, 100);
    vi.runAllTimers();
    key('a', 120);
    expect(second.value).toBe('wa');
  });

  it('leaves keys alone when nothing crosses', () => {
    press(second, 100);
    for (const [index, text] of Array.from('walk').entries()) key(text, 110 + index);
    press(first, 200);
    key('z', 210);
    expect([first.value, second.value]).toEqual(['z', 'walk']);
  });

  it('a moved key keeps to the length limit of the field it goes to', () => {
    second.focus();
    second.value = 'walk@q';
    press(first, 100);
    key('q', 50);
    expect([first.value, second.value]).toEqual(['', 'walk@q']);
  });

  it('moves no shortcut, input-method key or editing key', () => {
    first.focus();
    press(second, 100);
    for (const init of [{ key: 'a', ctrlKey: true }, { key: 'Backspace' }, { key: 'a', isComposing: true }]) {
      const event = made(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }), 50);
      second.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(false);
    }
    expect(first.value).toBe('');
  });
});
