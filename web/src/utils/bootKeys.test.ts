import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { keepBootKeys } from './bootKeys';

const type = (text: string): void => {
  for (const key of text) (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
};

let stop: () => void;
let field: HTMLInputElement;
let seen: string[];

beforeEach(() => {
  document.body.innerHTML = '<button id="elsewhere"></button>';
  stop = keepBootKeys(window);
  field = document.createElement('input');
  seen = [];
  field.addEventListener('input', () => seen.push(field.value));
});

afterEach(() => stop());

describe('keys typed while the app starts', () => {
  it('go to the first text field that takes the focus, as typing; later keys are the page\'s own', () => {
    type('13800');
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true }));
    document.body.append(field);
    field.focus();
    expect(field.value).toBe('13800');
    expect(seen).toEqual(['13800']);
    (document.querySelector('#elsewhere') as HTMLButtonElement).focus();
    type('9');
    field.focus();
    expect(field.value).toBe('13800');
  });

  it('are dropped by a click that focuses no text field', () => {
    type('walk');
    (document.querySelector('#elsewhere') as HTMLButtonElement).click();
    document.body.append(field);
    field.focus();
    expect(field.value).toBe('');
  });
});
