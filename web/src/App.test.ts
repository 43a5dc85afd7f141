// The page-wide scripts App installs: drag regions and external-link routing,
// in the main window only.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import App from './App.vue';
import { installTestBackend, type TestBackend } from './ipc/testBackend';
import type { MockBridge } from './ipc/testing';
import kit from './kit';

let backend: TestBackend;
let mock: MockBridge;

enableAutoUnmount(afterEach);

beforeEach(() => {
  setActivePinia(createPinia());
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

const Page = { template: '<div><header class="drag" data-drag-region><span class="title">标题</span></header><a class="out" href="https://example.com/doc">文档</a></div>' };

async function mountApp(path: string, windowLabel: string) {
  ({ backend, mock } = installTestBackend({ windowLabel, config: {} }));
  backend.handle('plugin:window|start_dragging', () => null);
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/page', component: Page },
      { path: '/about', name: 'about', component: Page },
    ],
  });
  await router.push(path);
  const wrapper = mount(App, { global: { plugins: [kit, router] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

function pressAndClick(): void {
  document.querySelector('.title')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
  document.querySelector('.out')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
}

describe('page-wide scripts', () => {
  it('in the main window, a drag region moves the window and an external link opens in the browser, until App goes', async () => {
    const wrapper = await mountApp('/page', 'main');
    pressAndClick();
    await flushPromises();
    expect(backend.commandNames().filter((c) => c === 'plugin:window|start_dragging')).toHaveLength(1);
    expect(backend.state.opened).toEqual(['https://example.com/doc']);

    wrapper.unmount();
    document.body.innerHTML = Page.template;
    pressAndClick();
    await flushPromises();
    expect(backend.commandNames().filter((c) => c === 'plugin:window|start_dragging')).toHaveLength(1);
    expect(backend.state.opened).toHaveLength(1);
  });

  it('in about mode, neither is installed', async () => {
    await mountApp('/about', 'about');
    pressAndClick();
    await flushPromises();
    expect(backend.commandNames()).not.toContain('plugin:window|start_dragging');
    expect(backend.state.opened).toEqual([]);
  });
});
