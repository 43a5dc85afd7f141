// The read card's copy control: what lands on the clipboard is the file's text without the
// tool's wrapping, and the control says "已复制" for two seconds, then offers to copy again.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, defineComponent, h } from 'vue';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit from '../../kit';
import { isHistorical, remoteAgentDepth, siteType } from '../conversation/provided';
import ReadTool from './ReadTool.vue';

enableAutoUnmount(afterEach);

let backend: TestBackend;
let mock: MockBridge;

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  ({ backend, mock } = installTestBackend());
});
afterEach(() => {
  vi.useRealTimers();
  mock.uninstall();
});

const OUTPUT = '<file>\n00001| # 周报\n00002| 本周完成 3 项\n\n(End of file - total 2 lines)\n</file>';

function drawRead() {
  const Host = defineComponent({
    provide: {
      [isHistorical as symbol]: computed(() => false),
      [siteType as symbol]: computed(() => 'local'),
      [remoteAgentDepth as symbol]: 0,
    },
    render: () => h(ReadTool, { tool: 'read', input: { filePath: '/w/周报.md' }, output: OUTPUT, status: 'completed', forceOpen: true }),
  });
  return mount(Host, { global: { plugins: [kit] }, attachTo: document.body });
}

describe('read card copy', () => {
  it('copies the cleaned text and says so for 2000 ms', async () => {
    const wrapper = drawRead();
    const control = () => wrapper.find('.read-copy');
    expect(control().attributes('title')).toBe('复制');
    await control().trigger('click');
    await flushPromises();
    expect(backend.state.clipboard.text).toBe('# 周报\n本周完成 3 项');
    expect(control().attributes('title')).toBe('已复制');
    await vi.advanceTimersByTimeAsync(1999);
    expect(control().attributes('title')).toBe('已复制');
    await vi.advanceTimersByTimeAsync(1);
    expect(control().attributes('title')).toBe('复制');
  });

  it('a second copy within the two seconds starts them again', async () => {
    const wrapper = drawRead();
    await wrapper.find('.read-copy').trigger('click');
    await flushPromises();
    await vi.advanceTimersByTimeAsync(1500);
    await wrapper.find('.read-copy').trigger('click');
    await flushPromises();
    await vi.advanceTimersByTimeAsync(1500);
    expect(wrapper.find('.read-copy').attributes('title')).toBe('已复制');
    await vi.advanceTimersByTimeAsync(500);
    expect(wrapper.find('.read-copy').attributes('title')).toBe('复制');
  });
});
