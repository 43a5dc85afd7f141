import { enableAutoUnmount, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import TimePicker from './components/TimePicker.vue';
import { parseTimeText, rangePlaceholders } from './pickerText';

enableAutoUnmount(afterEach);
beforeEach(() => {
  document.body.innerHTML = '';
});

describe('range placeholders', () => {
  it.each<[string | undefined, [string, string]]>([
    ['请选择开始时间-请选择结束时间', ['请选择开始时间', '请选择结束时间']],
    ['起 - 止', ['起', '止']],
    ['选择时间段', ['选择时间段', '']],
    [undefined, ['开始时间', '结束时间']],
    ['', ['开始时间', '结束时间']],
  ])('%j gives %j', (text, pair) => {
    expect(rangePlaceholders(text, ['开始时间', '结束时间'])).toEqual(pair);
  });
});

describe('typed times', () => {
  it.each<[string, boolean, ReturnType<typeof parseTimeText>]>([
    ['08:05', false, { hour: 8, minute: 5, second: 0 }],
    [' 7:5 ', false, { hour: 7, minute: 5, second: 0 }],
    ['23:59:59', true, { hour: 23, minute: 59, second: 59 }],
    ['99:99', false, null],
    ['24:00', false, null],
    ['12:60', false, null],
    ['08:05:00', false, null],
    ['08:05', true, null],
    ['0805', false, null],
    ['8:05pm', false, null],
  ])('%j (seconds %s) names %j', (text, seconds, time) => {
    expect(parseTimeText(text, seconds)).toEqual(time);
  });
});

describe('time picker', () => {
  const picker = (modelValue: string | null) =>
    mount(TimePicker, { props: { modelValue, format: 'HH:mm', confirm: true, placeholder: '选择时间' }, attachTo: document.body });
  const input = (w: ReturnType<typeof picker>) => w.find('input').element as HTMLInputElement;

  async function type(w: ReturnType<typeof picker>, text: string): Promise<void> {
    await w.find('input').trigger('click');
    await w.find('input').setValue(text);
    await w.find('input').trigger('keydown', { key: 'Enter' });
  }

  // typed, what the picker emits (none: refused), what the field then shows, the message.
  it.each<[string, string | null | undefined, string, string]>([
    ['07:30', '07:30', '07:30', ''],
    ['7:5', '07:05', '07:05', ''],
    ['', null, '', ''],
    ['99:99', undefined, '09:00', '“99:99”不是有效的时间，请输入 00:00 - 23:59 之间的时间'],
    ['24:00', undefined, '09:00', '“24:00”不是有效的时间，请输入 00:00 - 23:59 之间的时间'],
  ])('typed %j and Enter: emits %j', async (typed, emitted, shownAfter, message) => {
    const w = picker('09:00');
    await type(w, typed);
    expect(w.emitted('update:modelValue')).toEqual(emitted === undefined ? undefined : [[emitted]]);
    if (emitted !== undefined) await w.setProps({ modelValue: emitted });
    expect(input(w).value).toBe(shownAfter);
    const shown = w.find('.vexlo-time-picker-message');
    expect(shown.exists() ? shown.text() : '').toBe(message);
  });

  it('draws a panel behind its columns; picks wait for the confirm button and a click elsewhere drops them', async () => {
    const w = picker('09:00');
    await w.find('input').trigger('click');
    await nextTick();
    const panel = () => document.body.querySelector<HTMLElement>('.vexlo-time-picker-panel');
    expect(panel()?.querySelectorAll('[data-unit]').length).toBe(2);
    const cell = (unit: string, text: string) =>
      [...panel()!.querySelectorAll<HTMLElement>(`[data-unit="${unit}"] .vexlo-time-picker-cell`)].find((c) => c.textContent?.trim() === text)!;
    cell('hour', '10').click();
    cell('minute', '30').click();
    await nextTick();
    expect(input(w).value).toBe('10:30');
    expect(w.emitted('update:modelValue')).toBeUndefined();
    document.body.click();
    await nextTick();
    expect(panel()).toBeNull();
    expect(input(w).value).toBe('09:00');

    await w.find('input').trigger('click');
    await nextTick();
    cell('hour', '18').click();
    panel()!.querySelector<HTMLElement>('.vexlo-time-picker-ok')!.click();
    await nextTick();
    expect(w.emitted('update:modelValue')).toEqual([['18:00']]);
    expect(panel()).toBeNull();
  });
});
