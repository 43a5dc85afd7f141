import { enableAutoUnmount, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue';
import Dropdown from './components/Dropdown.vue';
import DropdownItem from './components/DropdownItem.vue';
import DropdownMenu from './components/DropdownMenu.vue';
import Modal from './components/Modal.vue';
import Popconfirm from './components/Popconfirm.vue';
import Select from './components/Select.vue';
import Option from './components/Option.vue';
import Tooltip from './components/Tooltip.vue';
import { closeAllPopups, placePopup, type Placement } from './popup';

enableAutoUnmount(afterEach);
beforeEach(() => {
  document.body.innerHTML = '';
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('placePopup', () => {
  const viewport = { width: 800, height: 600 };
  const box = (left: number, top: number, width = 40, height = 20) => ({ left, top, width, height });
  it.each<[string, ReturnType<typeof box>, { width: number; height: number }, Placement, ReturnType<typeof placePopup>]>([
    ['fits where asked', box(100, 100), { width: 200, height: 100 }, 'bottom-start', { left: 100, top: 124, placement: 'bottom-start' }],
    ['moves above when only above has room', box(100, 540), { width: 200, height: 100 }, 'bottom-start', { left: 100, top: 436, placement: 'top-start' }],
    ['moves below when only below has room', box(100, 30), { width: 200, height: 100 }, 'top', { left: 20, top: 54, placement: 'bottom' }],
    [
      'scrolls on the roomier side when neither holds it',
      box(100, 250),
      { width: 200, height: 500 },
      'bottom-start',
      { left: 100, top: 274, placement: 'bottom-start', maxHeight: 318 },
    ],
    ['slides left to stay inside the right edge', box(760, 100, 30), { width: 360, height: 60 }, 'bottom', { left: 432, top: 124, placement: 'bottom' }],
    ['slides right to stay inside the left edge', box(0, 100, 20), { width: 200, height: 60 }, 'top-end', { left: 8, top: 36, placement: 'top-end' }],
    ['a layer wider than the window starts at the margin', box(300, 100), { width: 900, height: 60 }, 'bottom', { left: 8, top: 124, placement: 'bottom' }],
    ['moves to the left side when only that has room', box(700, 100, 60), { width: 200, height: 40 }, 'right', { left: 496, top: 90, placement: 'left' }],
    ['stays above the bottom edge beside its anchor', box(10, 580), { width: 100, height: 100 }, 'right-start', { left: 54, top: 492, placement: 'right-start' }],
  ])('%s', (_name, anchor, size, placement, placed) => {
    expect(placePopup(anchor, size, viewport, placement, 4)).toEqual(placed);
  });
});

describe('closing every layer', () => {
  const menu = () =>
    h(DropdownMenu, null, () => [h(DropdownItem, { name: 'a' }, () => '甲')]);

  // Each case opens its layer (or starts the timer that would open it) and names the layer.
  const cases: [string, () => ReturnType<typeof mount>, (w: ReturnType<typeof mount>) => Promise<void>, string][] = [
    ['a hover drop-down', () => mount(Dropdown, { slots: { default: 'more', list: menu } }), (w) => w.trigger('mouseenter'), '.vexlo-dropdown-popper'],
    [
      'a click drop-down',
      () => mount(Dropdown, { props: { trigger: 'click' }, slots: { default: 'more', list: menu } }),
      (w) => w.find('.vexlo-dropdown-rel').trigger('click'),
      '.vexlo-dropdown-popper',
    ],
    ['a tooltip', () => mount(Tooltip, { props: { content: '提示' }, slots: { default: 'anchor' } }), (w) => w.trigger('mouseenter'), '.vexlo-tooltip-popper'],
    [
      'a hover card',
      () => mount(Popconfirm, { props: { trigger: 'hover' }, slots: { default: 'badge', content: 'card' } }),
      (w) => w.trigger('mouseenter'),
      '.vexlo-poptip-popper',
    ],
    [
      'a select list',
      () => mount(Select, { slots: { default: () => h(Option, { value: 1, label: '周一' }) } }),
      (w) => w.find('.vexlo-select-selection').trigger('click'),
      '.vexlo-select-dropdown',
    ],
  ];
  const shown = (selector: string): boolean => {
    const element = document.body.querySelector<HTMLElement>(selector);
    return element !== null && element.style.display !== 'none';
  };

  it.each(cases)('closes %s, and an opening still pending never comes', async (_name, make, start, selector) => {
    const w = make();
    await start(w);
    vi.advanceTimersByTime(300);
    await nextTick();
    expect(shown(selector)).toBe(true);
    closeAllPopups();
    await nextTick();
    expect(shown(selector)).toBe(false);

    await start(w);
    closeAllPopups();
    vi.advanceTimersByTime(300);
    await nextTick();
    expect(shown(selector)).toBe(false);
  });

  it('runs when a dialog opens, so the tooltip of the button that opened it goes', async () => {
    const dialog = ref(false);
    mount(
      defineComponent(() => () => [
        h(Tooltip, { content: '导入说明' }, () => h('button', { class: 'open', onClick: () => (dialog.value = true) }, '导入技能')),
        h(Modal, { modelValue: dialog.value, title: '导入技能' }),
      ]),
      { attachTo: document.body },
    );
    document.body.querySelector('.vexlo-tooltip')!.dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(100);
    await nextTick();
    expect(shown('.vexlo-tooltip-popper')).toBe(true);
    document.body.querySelector<HTMLElement>('.open')!.click();
    await nextTick();
    await nextTick();
    expect(shown('.vexlo-modal')).toBe(true);
    expect(shown('.vexlo-tooltip-popper')).toBe(false);
  });

  it('dismisses the layers of a page kept alive while another page shows', async () => {
    const page = ref<'talk' | 'schedule'>('talk');
    const Talk = defineComponent({ name: 'TalkPage', setup: () => () => h(Tooltip, { content: '立即运行' }, () => 'run') });
    const Schedule = defineComponent({ name: 'SchedulePage', setup: () => () => h('div', '任务') });
    mount(defineComponent(() => () => h(KeepAlive, null, [page.value === 'talk' ? h(Talk) : h(Schedule)])), { attachTo: document.body });
    document.body.querySelector('.vexlo-tooltip')!.dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(100);
    await nextTick();
    expect(shown('.vexlo-tooltip-popper')).toBe(true);
    page.value = 'schedule';
    await nextTick();
    await nextTick();
    expect(shown('.vexlo-tooltip-popper')).toBe(false);
  });

  it('a hover card closed through v-model does not open again from the timer the pointer started', async () => {
    const open = ref(true);
    const w = mount(
      defineComponent(() => () =>
        h(
          Popconfirm,
          { trigger: 'hover', modelValue: open.value, 'onUpdate:modelValue': (value: boolean) => (open.value = value) },
          { default: () => 'badge', content: () => h('span', { class: 'switch' }, 'switch') },
        ),
      ),
    );
    await nextTick();
    // The pointer crosses from the badge into the card, then the page closes the card at once.
    await w.find('.vexlo-poptip').trigger('mouseleave');
    document.body.querySelector('.vexlo-poptip-popper')!.dispatchEvent(new MouseEvent('mouseenter'));
    open.value = false;
    await nextTick();
    vi.advanceTimersByTime(500);
    await nextTick();
    expect(open.value).toBe(false);
    expect(document.body.querySelector('.vexlo-poptip-popper')).toBeNull();
  });
});
