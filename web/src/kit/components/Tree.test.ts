// A long tree draws a window of its rows; the keyboard, the selection and the
// filter work over all of them, drawn or not.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import Tree from './Tree.vue';
import type { TreeNode } from './treeModel';

enableAutoUnmount(afterEach);

const files = (folder: string, count: number): TreeNode[] =>
  Array.from({ length: count }, (_, i) => ({ id: `${folder}/file-${String(i).padStart(4, '0')}.txt`, label: `file-${String(i).padStart(4, '0')}.txt`, leaf: true }));

function bigTree() {
  const load = vi.fn(async (node: TreeNode): Promise<TreeNode[]> => files(node.id, 3));
  const data: TreeNode[] = [...files('/w', 1000), { id: '/w/zz', label: 'zz' }, { id: '/w/zz-last.md', label: 'zz-last.md', leaf: true }];
  const w = mount(Tree, { props: { data, load }, attachTo: document.body });
  const tree = w.get('.vexlo-tree');
  const drawn = () => w.findAll('.vexlo-tree-node').map((n) => n.text());
  const selected = () => w.findAll('.vexlo-tree-node[aria-selected="true"]').map((n) => n.text());
  const press = async (...keys: string[]) => {
    for (const key of keys) await tree.trigger('keydown', { key });
    await flushPromises();
  };
  return { w, tree, load, drawn, selected, press };
}

describe('long tree', () => {
  it('draws a window of the rows inside spacers holding the height of the rest', () => {
    const { w, drawn } = bigTree();
    expect(drawn().length).toBeGreaterThan(20);
    expect(drawn().length).toBeLessThan(100);
    const spacers = w.findAll('.vexlo-tree-spacer').map((s) => parseInt((s.element as HTMLElement).style.height, 10));
    expect(drawn().length * 28 + spacers.reduce((a, b) => a + b, 0)).toBe(1002 * 28);
  });

  it('moves the selection over rows that are not drawn, scrolls to it, and opens and leaves folders', async () => {
    const { w, tree, load, drawn, selected, press } = bigTree();
    expect(drawn()).not.toContain('zz-last.md');

    await press('End');
    expect(selected()).toEqual(['zz-last.md']);
    expect(tree.attributes('aria-activedescendant')).toBe(w.get('.vexlo-tree-node[aria-selected="true"]').attributes('id'));
    await press('Enter');
    expect(w.emitted('node-click')?.at(-1)?.[0]).toMatchObject({ id: '/w/zz-last.md' });

    await press('ArrowUp', 'ArrowRight');
    expect(load).toHaveBeenCalledTimes(1);
    expect(w.get('.vexlo-tree-node-active').attributes('aria-expanded')).toBe('true');
    await press('ArrowRight', 'ArrowDown');
    expect(selected()).toEqual(['file-0001.txt']);
    expect(w.get('.vexlo-tree-node-active').attributes('aria-level')).toBe('2');
    await press('ArrowLeft');
    expect(selected()).toEqual(['zz']);
    await press('ArrowLeft');
    expect(w.get('.vexlo-tree-node-active').attributes('aria-expanded')).toBe('false');

    await press('Home', 'ArrowDown', 'ArrowDown');
    expect(selected()).toEqual(['file-0002.txt']);
    expect(drawn()).not.toContain('zz-last.md');
  });

  it('filters over all nodes, drawn or not, and the keyboard walks the matches', async () => {
    const { w, drawn, selected, press } = bigTree();
    await w.setProps({ filterText: '099' });
    expect(drawn()).toEqual(['file-0099.txt', 'file-0990.txt', 'file-0991.txt', 'file-0992.txt', 'file-0993.txt', 'file-0994.txt', 'file-0995.txt', 'file-0996.txt', 'file-0997.txt', 'file-0998.txt', 'file-0999.txt']);
    await press('End', 'ArrowUp');
    expect(selected()).toEqual(['file-0998.txt']);
    // The selected row gone from the filtered list, nothing is selected.
    await w.setProps({ filterText: '0999' });
    expect(selected()).toEqual([]);
  });

  it('opens the folders on the way to a loaded match, and filters by labels changed in place', async () => {
    const deep: TreeNode = { id: '/a/deep.md', label: 'Deep.md', leaf: true };
    const data: TreeNode[] = [{ id: '/a', label: 'a', children: [deep] }, { id: '/b.txt', label: 'b.txt', leaf: true }];
    const w = mount(Tree, { props: { data, filterText: 'deep' } });
    const drawn = () => w.findAll('.vexlo-tree-node').map((n) => [n.text(), n.attributes('aria-expanded') ?? null]);
    expect(drawn()).toEqual([['a', 'true'], ['Deep.md', null]]);
    deep.label = 'Shallow.md';
    data[1] = { id: '/b2', label: 'deeper.txt', leaf: true };
    await w.setProps({ filterText: 'dee' });
    expect(drawn()).toEqual([['deeper.txt', null]]);
  });

  it('filters the loaded nodes only: a folder never opened is not loaded for it, its files count once it was opened', async () => {
    const load = vi.fn(async (node: TreeNode): Promise<TreeNode[]> => [{ id: `${node.id}/note.md`, label: 'note.md', leaf: true }]);
    const data: TreeNode[] = [{ id: '/d', label: 'd' }, { id: '/top-note.md', label: 'top-note.md', leaf: true }];
    const w = mount(Tree, { props: { data, load } });
    const drawn = () => w.findAll('.vexlo-tree-node').map((n) => n.text());

    await w.setProps({ filterText: 'NOTE' });
    await flushPromises();
    expect(drawn()).toEqual(['top-note.md']);
    expect(load).not.toHaveBeenCalled();

    // Opened and closed again, the folder's files are loaded: the filter finds them and opens it.
    await w.setProps({ filterText: '' });
    await w.get('.vexlo-tree-node-folder').trigger('click');
    await flushPromises();
    await w.get('.vexlo-tree-node-folder').trigger('click');
    expect(drawn()).toEqual(['d', 'top-note.md']);
    await w.setProps({ filterText: 'NOTE' });
    expect(drawn()).toEqual(['d', 'note.md', 'top-note.md']);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['before', true],
    ['after', false],
  ])('drops a folder load that lands after new data came, %s the new folder is opened', async (_, staleLandsFirst) => {
    let release!: () => void;
    const load = vi
      .fn<(node: TreeNode) => Promise<TreeNode[]>>()
      .mockImplementationOnce(() => new Promise((r) => (release = () => r([{ id: '/d/stale.md', label: 'stale.md', leaf: true }]))))
      .mockImplementationOnce(async () => [{ id: '/d/fresh.md', label: 'fresh.md', leaf: true }]);
    const w = mount(Tree, { props: { data: [{ id: '/d', label: 'd' }], load } });
    const drawn = () => w.findAll('.vexlo-tree-node').map((n) => n.text());

    await w.get('.vexlo-tree-node-folder').trigger('click');
    // The same folder listed anew (as a refresh does) while its load runs.
    await w.setProps({ data: [{ id: '/d', label: 'd' }] });
    if (staleLandsFirst) release();
    await flushPromises();
    await w.get('.vexlo-tree-node-folder').trigger('click');
    await flushPromises();
    if (!staleLandsFirst) release();
    await flushPromises();

    expect(load).toHaveBeenCalledTimes(2);
    expect(drawn()).toEqual(['d', 'fresh.md']);
  });
});
