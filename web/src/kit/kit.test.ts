import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick, reactive, ref } from 'vue';
import install, { $Message, $Modal } from './index';
import Dropdown from './components/Dropdown.vue';
import Input from './components/Input.vue';
import DropdownItem from './components/DropdownItem.vue';
import DropdownMenu from './components/DropdownMenu.vue';
import Modal from './components/Modal.vue';
import Page from './components/Page.vue';
import Tooltip from './components/Tooltip.vue';
import Tree from './components/Tree.vue';
import type { TreeNode } from './components/treeModel';

enableAutoUnmount(afterEach);

beforeEach(() => {
  document.body.innerHTML = '';
});
afterEach(() => {
  vi.useRealTimers();
});

describe('pager', () => {
  function pager(props: Record<string, unknown>) {
    return mount(Page, { props });
  }
  const items = (w: ReturnType<typeof pager>) => w.findAll('.vexlo-page-item').map((i) => Number(i.text()));

  it.each([
    [0, 10, [1]],
    [10, 10, [1]],
    [11, 10, [1, 2]],
    [95, 20, [1, 2, 3, 4, 5]],
  ])('total %i at size %i shows pages %j', (total, pageSize, pages) => {
    expect(items(pager({ total, pageSize }))).toEqual(pages);
  });

  it('emits the new page, and moves to the last page when the total shrinks', async () => {
    const w = pager({ total: 50, current: 1 });
    await w.find('.vexlo-page-next').trigger('click');
    await w.findAll('.vexlo-page-item')[4]!.trigger('click');
    expect(w.emitted('on-change')).toEqual([[2], [5]]);
    await w.setProps({ total: 21 });
    expect(w.find('.vexlo-page-item-active').text()).toBe('3');
    await w.setProps({ total: 0 });
    expect(items(w)).toEqual([1]);
    expect(w.find('.vexlo-page-item-active').text()).toBe('1');
  });

  it('emits the new size and returns to page 1', async () => {
    const w = pager({ total: 100, current: 3 });
    await w.find('.vexlo-page-options-sizer select').setValue('20');
    expect(w.emitted('on-page-size-change')).toEqual([[20]]);
    expect(w.emitted('on-change')).toEqual([[1]]);
    expect(w.findAll('.vexlo-page-options-sizer option').map((o) => o.attributes('value'))).toEqual(['10', '20', '30', '40']);
  });
});

describe('modal', () => {
  it('without mask or close button closing leaves only through its buttons', async () => {
    const open = ref(true);
    const w = mount(
      defineComponent(() => () =>
        h(Modal, {
          modelValue: open.value,
          'onUpdate:modelValue': (v: boolean) => (open.value = v),
          closable: false,
          maskClosable: false,
          title: 't',
        }),
      ),
      { attachTo: document.body },
    );
    await nextTick();
    expect(document.querySelector('.vexlo-modal-close')).toBeNull();
    (document.querySelector('.vexlo-modal-mask') as HTMLElement).click();
    (document.querySelector('.vexlo-modal-wrap') as HTMLElement).click();
    await nextTick();
    expect(open.value).toBe(true);
    (document.querySelector('.vexlo-modal-footer .vexlo-btn-text') as HTMLElement).click();
    await nextTick();
    expect(open.value).toBe(false);
    w.unmount();
  });

  it('closes on Escape as its close button does, the dialog on top only; one without that button stays', async () => {
    const shown = reactive({ closable: true, stacked: true, plain: true });
    const cancelled: string[] = [];
    const dialog = (key: 'closable' | 'stacked' | 'plain', closable: boolean) =>
      h(Modal, {
        modelValue: shown[key],
        'onUpdate:modelValue': (v: boolean) => (shown[key] = v),
        onOnCancel: () => cancelled.push(key),
        closable,
        maskClosable: false,
      });
    const w = mount(
      defineComponent(() => () => [dialog('closable', true), dialog('plain', false), dialog('stacked', true)]),
      { attachTo: document.body },
    );
    await nextTick();
    const escape = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    escape();
    await nextTick();
    expect(cancelled).toEqual(['stacked']);
    // The one on top now has no close button: it stays, and so does the one beneath it.
    escape();
    await nextTick();
    expect(cancelled).toEqual(['stacked']);
    expect([shown.closable, shown.plain, shown.stacked]).toEqual([true, true, false]);
    w.unmount();
  });

  it('takes a width of 100 or less as a percentage', async () => {
    mount(Modal, { props: { modelValue: true, width: 80 }, attachTo: document.body });
    await nextTick();
    expect((document.querySelector('.vexlo-modal') as HTMLElement).style.width).toBe('80%');
  });
});

describe('$Modal.confirm', () => {
  it('in loading mode only spins until remove or cancelLoading; both do nothing without a dialog', async () => {
    vi.useFakeTimers();
    expect(() => $Modal.remove()).not.toThrow();
    expect(() => $Modal.cancelLoading()).not.toThrow();
    const onOk = vi.fn();
    $Modal.confirm({ title: '<b>删除</b>', content: '<img src=x onerror=alert(1)>', loading: true, onOk });
    await nextTick();
    const ok = () => document.querySelector('.vexlo-modal-confirm-footer .vexlo-btn-primary') as HTMLButtonElement;
    ok().click();
    await nextTick();
    expect(onOk).toHaveBeenCalledTimes(1);
    expect(ok().classList.contains('vexlo-btn-loading')).toBe(true);
    $Modal.cancelLoading();
    await nextTick();
    expect(ok().classList.contains('vexlo-btn-loading')).toBe(false);
    // Markup from outside shows literally.
    expect(document.querySelector('.vexlo-modal-confirm-title')?.textContent).toBe('<b>删除</b>');
    expect(document.querySelector('.vexlo-modal-confirm-body img')).toBeNull();
    // Neither mask nor close button closes it.
    (document.querySelector('.vexlo-modal-mask') as HTMLElement).click();
    await nextTick();
    expect(document.querySelector('.vexlo-modal-confirm')).not.toBeNull();
    $Modal.remove();
    await nextTick();
    expect(document.querySelector('.vexlo-modal')).toBeNull();
    vi.advanceTimersByTime(300);
    expect(() => $Modal.remove()).not.toThrow();
  });

  it('closes on OK without loading, then calls onOk; cancel calls onCancel', async () => {
    const onOk = vi.fn();
    const onCancel = vi.fn();
    $Modal.confirm({ title: 'a', onOk, onCancel });
    await nextTick();
    (document.querySelector('.vexlo-modal-confirm-footer .vexlo-btn-primary') as HTMLElement).click();
    await nextTick();
    expect(onOk).toHaveBeenCalled();
    expect(document.querySelector('.vexlo-modal')).toBeNull();
    await new Promise((r) => setTimeout(r, 320));
    $Modal.confirm({ title: 'b', onOk, onCancel, render: (hh) => hh('span', { class: 'own' }, ['x', hh('i', '请谨慎操作！')]) });
    await nextTick();
    expect(document.querySelector('.vexlo-modal-confirm-body .own')?.textContent).toBe('x请谨慎操作！');
    (document.querySelector('.vexlo-modal-confirm-footer .vexlo-btn-secondary') as HTMLElement).click();
    await nextTick();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('$Message', () => {
  it('shows content as text, goes after 1.5 s by default, and keeps a duration-0 toast until removed', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    $Message.error('<img src=x onerror=alert(1)>失败');
    const remove = $Message.info({ content: 'stays', duration: 0, onClose });
    $Message.success({ content: 'two seconds', duration: 2 });
    const texts = () => [...document.querySelectorAll('.vexlo-message-content')].map((n) => n.textContent);
    expect(texts()).toEqual(['<img src=x onerror=alert(1)>失败', 'stays', 'two seconds']);
    expect(document.querySelector('.vexlo-message img')).toBeNull();
    expect((document.querySelector('.vexlo-message') as HTMLElement).style.top).toBe('24px');
    vi.advanceTimersByTime(1500);
    expect(texts()).toEqual(['stays', 'two seconds']);
    vi.advanceTimersByTime(500);
    expect(texts()).toEqual(['stays']);
    vi.advanceTimersByTime(10 ** 9);
    expect(texts()).toEqual(['stays']);
    remove();
    remove();
    expect(texts()).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

const layer = (selector: string) => document.body.querySelector<HTMLElement>(selector);

describe('tooltip', () => {
  it('shows 100 ms after the pointer enters, at the top level of the page, and hides 100 ms after it leaves', async () => {
    vi.useFakeTimers();
    const w = mount(Tooltip, { props: { content: '提示' }, slots: { default: 'anchor' }, attachTo: document.body });
    await w.trigger('mouseenter');
    vi.advanceTimersByTime(99);
    await nextTick();
    expect(layer('.vexlo-tooltip-popper')).toBeNull();
    vi.advanceTimersByTime(1);
    await nextTick();
    expect(layer('.vexlo-tooltip-inner')?.textContent?.trim()).toBe('提示');
    // Outside the anchor's own box, so no clipping ancestor of the anchor cuts it.
    expect(w.element.contains(layer('.vexlo-tooltip-popper'))).toBe(false);
    expect(layer('.vexlo-tooltip-popper')?.classList).toContain('vexlo-placement-bottom');
    await w.trigger('mouseleave');
    vi.advanceTimersByTime(99);
    await nextTick();
    expect(layer('.vexlo-tooltip-popper')).not.toBeNull();
    vi.advanceTimersByTime(1);
    await nextTick();
    expect(layer('.vexlo-tooltip-popper')).toBeNull();
  });
});

describe('input counter', () => {
  it('shows a change after a pause at once, and the last of a run of keys within 100 ms', async () => {
    vi.useFakeTimers();
    const w = mount(Input, { props: { modelValue: '', maxlength: 20, showWordLimit: true } });
    const counter = () => w.find('.vexlo-input-word-count').text();
    expect(counter()).toBe('0/20');
    await w.setProps({ modelValue: 'a' });
    expect(counter()).toBe('1/20');
    for (const text of ['ab', 'abc', 'abcd']) {
      vi.advanceTimersByTime(10);
      await w.setProps({ modelValue: text });
    }
    expect(counter()).toBe('1/20');
    vi.advanceTimersByTime(70);
    await nextTick();
    expect(counter()).toBe('4/20');
    vi.advanceTimersByTime(500);
    await w.setProps({ modelValue: '' });
    expect(counter()).toBe('0/20');
  });
});

describe('tree', () => {
  const roots: TreeNode[] = [
    { id: '/w/src', label: 'src' },
    { id: '/w/Readme.md', label: 'Readme.md', leaf: true },
  ];

  it('loads a folder once, filters on the label and highlights the first match as text', async () => {
    const load = vi.fn(async (node: TreeNode): Promise<TreeNode[]> => [
      { id: `${node.id}/main.ts`, label: 'main.ts', leaf: true },
      { id: `${node.id}/<b>x</b>.ts`, label: '<b>x</b>.ts', leaf: true },
    ]);
    const w = mount(Tree, { props: { data: roots, load } });
    const labels = () => w.findAll('.vexlo-tree-title').map((t) => t.text());
    await w.findAll('.vexlo-tree-node')[0]!.trigger('click');
    await flushPromises();
    expect(labels()).toEqual(['src', 'main.ts', '<b>x</b>.ts', 'Readme.md']);
    await w.findAll('.vexlo-tree-node')[0]!.trigger('click');
    await w.findAll('.vexlo-tree-node')[0]!.trigger('click');
    await flushPromises();
    expect(load).toHaveBeenCalledTimes(1);
    expect(w.emitted('node-expand')).toHaveLength(2);

    await w.setProps({ filterText: 'MAIN' });
    expect(labels()).toEqual(['src', 'main.ts']);
    expect(w.find('mark.vexlo-tree-highlight').text()).toBe('main');
    await w.setProps({ filterText: '<b>' });
    expect(w.find('.vexlo-tree b').exists()).toBe(false);
    expect(w.find('mark.vexlo-tree-highlight').text()).toBe('<b>');

    await w.setProps({ filterText: '' });
    const file = w.findAll('.vexlo-tree-node').find((n) => n.text().includes('Readme.md'))!;
    await file.trigger('click');
    expect(w.emitted('node-click')?.at(-1)?.[0]).toMatchObject({ id: '/w/Readme.md' });
  });
});

describe('dropdown', () => {
  it.each(['hover', 'click'] as const)('opens on %s; choosing an item emits its name and closes', async (trigger) => {
    vi.useFakeTimers();
    const w = mount(Dropdown, {
      props: { trigger },
      slots: {
        default: () => h('i', { class: 'more' }, '⋯'),
        list: () =>
          h(DropdownMenu, null, () => [
            h(DropdownItem, { name: 'share' }, () => '分享'),
            h(DropdownItem, { name: 'uninstall' }, () => '卸载'),
          ]),
      },
    });
    if (trigger === 'hover') await w.trigger('mouseenter');
    else await w.find('.vexlo-dropdown-rel').trigger('click');
    vi.advanceTimersByTime(200);
    await nextTick();
    const options = [...document.body.querySelectorAll<HTMLElement>('.vexlo-dropdown-item')];
    expect(options.map((o) => o.textContent)).toEqual(['分享', '卸载']);
    options[1]!.click();
    await nextTick();
    expect(w.emitted('on-click')).toEqual([['uninstall']]);
    expect(layer('.vexlo-dropdown-menu')).toBeNull();
  });
});

describe('install', () => {
  it('registers the components under "E", the directives and the services', () => {
    const Probe = defineComponent({
      template: '<e-button type="primary" v-width="120">ok</e-button>',
    });
    const w = mount(Probe, { global: { plugins: [install] } });
    expect(w.find('button.vexlo-btn-primary').exists()).toBe(true);
    expect((w.element as HTMLElement).style.width).toBe('120px');
    const app = w.vm.$;
    expect(app.appContext.config.globalProperties.$VEXLO).toMatchObject({ size: '', capture: true, transfer: '' });
    expect(app.appContext.config.globalProperties.$Message).toBe($Message);
    expect(app.appContext.config.globalProperties.$Modal).toBe($Modal);
  });
});

describe('icons', () => {
  it('has a glyph for every icon name a page or the kit passes to e-icon', async () => {
    const { readdirSync, readFileSync } = await import('node:fs');
    const { join } = await import('node:path');
    const { icons } = await import('./icons');
    const src = join(import.meta.dirname, '..');
    const files = (readdirSync(src, { recursive: true }) as string[]).filter((f) => f.endsWith('.vue'));
    const used = new Set<string>();
    for (const file of files) {
      const text = readFileSync(join(src, file), 'utf8');
      for (const tag of text.matchAll(/<(?:e-icon|EIcon)\b[^>]*>/g)) {
        const fixed = /\stype="([^"]+)"/.exec(tag[0]);
        if (fixed?.[1]) used.add(fixed[1]);
        // A bound name: the quoted names in its expression.
        const bound = /\s:type="([^"]+)"/.exec(tag[0]);
        for (const name of bound?.[1]?.matchAll(/'([^']+)'/g) ?? []) used.add(name[1]!);
      }
    }
    // The toasts' and alerts' own names.
    for (const name of ['success', 'error', 'warning', 'info']) used.add(name);
    expect(used.size).toBeGreaterThan(5);
    expect([...used].filter((name) => !(name in icons))).toEqual([]);
  });
});
