// Test page: the workspace's file tree and file preview side by side in a real
// DOM, driven through `window` by the workspace benchmark. Each call answers the
// milliseconds until its result has been painted.
import { createApp, h, nextTick, ref } from 'vue';
import FileTree from '../../src/components/workspace/FileTree.vue';
import FilePreview from '../../src/components/workspace/preview/FilePreview.vue';
import kit from '../../src/kit';

const tree = ref<InstanceType<typeof FileTree> | null>(null);
const preview = ref<InstanceType<typeof FilePreview> | null>(null);

createApp({
  render: () =>
    h('div', { style: 'display: flex; width: 100%; height: 100%' }, [
      h('div', { style: 'flex: 0 0 320px; height: 100%' }, [h(FileTree, { ref: tree, mode: 'local' })]),
      h('div', { style: 'flex: 1; min-width: 0; height: 100%' }, [h(FilePreview, { ref: preview, mode: 'local' })]),
    ]),
})
  .use(kit)
  .mount('#workspace');

/** Resolves once the next frame has been painted. */
const painted = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

const SEARCH_DELAY = 300;

export const workspace = {
  /** Lists `paths` as the tree's top level; the tree draws every visible row. */
  async loadTree(paths: string[]): Promise<number> {
    const start = performance.now();
    await tree.value!.loadMultipleFolders(paths);
    const listed = performance.now();
    await nextTick();
    const rendered = performance.now();
    await painted();
    const end = performance.now();
    workspace.phases = { listed: listed - start, rendered: rendered - listed, painted: end - rendered };
    return end - start;
  },
  /** The last tree load in parts: listing (through the bridge), rendering, layout and paint. */
  phases: { listed: 0, rendered: 0, painted: 0 },
  /** The tree's rows, drawn or not (a long tree draws those on screen). */
  rows: (): number => Number(document.querySelector<HTMLElement>('.file-tree .vexlo-tree')?.dataset.rows ?? 0),
  /** The rows the tree has drawn. */
  drawnRows: (): number => document.querySelectorAll('.file-tree .vexlo-tree-node').length,
  /**
   * Types `text` into the search field; answers the time from the end of its delay (the moment
   * the search's timer ran, however late a busy machine ran it) to the painted result.
   */
  async filter(text: string, expectedRows: number): Promise<number> {
    const input = document.querySelector('.file-tree-search input') as HTMLInputElement;
    let delayEnded = 0;
    const setTimer = window.setTimeout;
    window.setTimeout = ((callback: (...args: unknown[]) => void, delay?: number, ...args: unknown[]) =>
      setTimer(() => {
        if (delay === SEARCH_DELAY) delayEnded = performance.now();
        callback(...args);
      }, delay)) as typeof window.setTimeout;
    try {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise<void>((done) => {
        const watcher = new MutationObserver(() => {
          if (workspace.rows() !== expectedRows) return;
          watcher.disconnect();
          done();
        });
        watcher.observe(document.querySelector('.file-tree')!, { childList: true, subtree: true });
      });
      await painted();
    } finally {
      window.setTimeout = setTimer;
    }
    if (delayEnded === 0) throw new Error('the search ran without its delay');
    return performance.now() - delayEnded;
  },
  /** Previews the local file `path`. */
  async preview(path: string, name: string): Promise<number> {
    const start = performance.now();
    await preview.value!.previewFile(path, name);
    await nextTick();
    await painted();
    return performance.now() - start;
  },
  reset: (): void => preview.value?.resetPreview(),
  /** What the preview shows: its kind's element count, to tell a result from a failure. */
  shown: (selector: string): number => document.querySelectorAll(selector).length,
};

export type WorkspaceHarness = typeof workspace;
(window as unknown as { __workspace: WorkspaceHarness }).__workspace = workspace;
