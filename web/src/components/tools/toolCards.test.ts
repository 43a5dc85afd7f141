// Tool cards as a user meets them in a conversation.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, defineComponent, h, type Component } from 'vue';
import kit from '../../kit';
import { useMessageStore, type MessagePart } from '../../stores/message';
import { handleBashPreview, isHistorical, remoteAgentDepth, siteType, type BashPreview } from '../conversation/provided';
import BasicTool from './BasicTool.vue';
import ToolPart from './ToolPart.vue';

enableAutoUnmount(afterEach);

beforeEach(() => {
  setActivePinia(createPinia());
});

afterEach(() => {
  vi.restoreAllMocks();
});

interface Where {
  depth?: number;
  historical?: boolean;
  bash?: (preview: BashPreview) => void;
}

function underConversation(component: Component, props: Record<string, unknown>, where: Where = {}) {
  const Host = defineComponent({
    provide: {
      [isHistorical as symbol]: computed(() => where.historical ?? false),
      [siteType as symbol]: computed(() => 'local'),
      [remoteAgentDepth as symbol]: where.depth ?? 0,
      ...(where.bash ? { [handleBashPreview as symbol]: where.bash } : {}),
    },
    render: () => h(component, props),
  });
  return mount(Host, { global: { plugins: [kit] }, attachTo: document.body });
}

const toolPart = (tool: string, state: Record<string, unknown>): MessagePart => ({ id: 'p1', sessionID: 's', messageID: 'm', type: 'tool', tool, state });

async function drawn(part: MessagePart, where: Where = {}) {
  const wrapper = underConversation(ToolPart, { part }, where);
  // The renderer's code arrives on first use.
  await vi.waitFor(async () => {
    await flushPromises();
    expect(wrapper.find('.basic-tool, .bash-tool').exists()).toBe(true);
  });
  return wrapper;
}

describe('card', () => {
  it('cannot be opened without content, and opens and folds with it', async () => {
    const empty = underConversation(BasicTool, { tool: 'read', input: { filePath: '/w/a.txt' }, status: 'completed' });
    expect(empty.find('.tool-arrow').exists()).toBe(false);
    await empty.get('.tool-header').trigger('click');
    expect(empty.find('.tool-body').exists()).toBe(false);

    const full = underConversation(BasicTool, { tool: 'read', output: '内容' });
    expect(full.get('.tool-arrow').classes()).toContain('vexlo-icon-chevron-right');
    await full.get('.tool-header').trigger('click');
    expect(full.find('.tool-body').exists()).toBe(true);
    expect(full.get('.tool-arrow').classes()).toContain('vexlo-icon-chevron-down');
    await full.get('.tool-header').trigger('click');
    expect(full.find('.tool-body').exists()).toBe(false);
  });

  it('follows forceOpen and ignores clicks', async () => {
    const opened = underConversation(BasicTool, { tool: 'read', output: 'x', forceOpen: true });
    await opened.get('.tool-header').trigger('click');
    expect(opened.find('.tool-body').exists()).toBe(true);
    const closed = underConversation(BasicTool, { tool: 'read', output: 'x', forceOpen: false, defaultOpen: true });
    await closed.get('.tool-header').trigger('click');
    expect(closed.find('.tool-body').exists()).toBe(false);
    expect(closed.findComponent(BasicTool).emitted('update:open')).toBeUndefined();
  });

  it('gives "save_file" its own title and the generic body', async () => {
    const wrapper = await drawn(toolPart('save_file', { status: 'completed', input: { file: { file_name: '周报.docx' } }, output: '已保存', error: '磁盘已满' }));
    expect(wrapper.get('.tool-title').text()).toBe('正在保存文件');
    expect(wrapper.get('.tool-subtitle').text()).toBe('周报.docx');
    expect(wrapper.get('.tool-picture').classes()).toContain('vexlo-icon-save-file');
    await wrapper.get('.tool-header').trigger('click');
    // Output first, then the error: the generic order.
    const body = wrapper.get('.tool-body');
    expect(body.findAll('.tool-markdown, .tool-error-text').map((node) => node.classes()[0])).toEqual(['tool-markdown', 'tool-error-text']);
    await vi.waitFor(() => expect(body.get('.tool-markdown').text()).toBe('已保存'));
  });

  it('names an unknown tool, and calls a part without a tool name "tool"', async () => {
    const unknown = await drawn(toolPart('weather_lookup', { status: 'completed', output: '晴' }));
    expect(unknown.get('.tool-title').text()).toBe('weather_lookup');
    expect(unknown.find('.tool-subtitle').exists()).toBe(false);
    const nameless = await drawn({ id: 'p2', sessionID: 's', messageID: 'm', type: 'tool' });
    expect(nameless.get('.tool-title').text()).toBe('tool');
  });
});

describe('sub-agent panels', () => {
  it.each([
    [2, true],
    [3, false],
  ])('at depth %i a task shows its child panel: %s', async (depth, shown) => {
    useMessageStore().setMessages('ses_child', [
      { info: { id: 'm1', sessionID: 'ses_child', role: 'user' }, parts: [{ id: 't1', sessionID: 'ses_child', messageID: 'm1', type: 'text', text: '子任务' }] },
    ]);
    const part = toolPart('task', { status: 'running', input: { subagent_type: 'general' }, metadata: { sessionId: 'ses_child', agent: '探索者' } });
    const wrapper = await drawn(part, { depth });
    expect(wrapper.get('.tool-title').text()).toBe('代理: general');
    expect(wrapper.find('.child-session').exists()).toBe(shown);
    if (shown) expect(wrapper.get('.child-title').text()).toBe('探索者 执行详情');
  });
});

describe('bash line', () => {
  it('hands the call to the terminal preview on a click', async () => {
    const bash = vi.fn();
    const state = { status: 'error', input: { command: 'ls', description: '列出' }, output: 'out', error: 'exit 2', metadata: { exit: 2 } };
    const wrapper = await drawn(toolPart('bash', state), { bash });
    expect(wrapper.get('.bash-tool').classes()).toContain('bash-tool-error');
    expect(wrapper.get('.bash-tool-subtitle').text()).toBe('列出');
    await wrapper.get('.bash-tool').trigger('click');
    expect(bash).toHaveBeenCalledWith({ input: state.input, output: 'out', error: 'exit 2', status: 'error', metadata: { exit: 2 } });
  });
});

describe('engine text is shown as text', () => {
  it.each<[string, Record<string, unknown>]>([
    ['a title line', { input: { description: '<img src=x onerror=alert(1)>' } }],
    ['an error', { error: '<b>粗</b><img src=x>' }],
  ])('in %s', async (_name, extra) => {
    const wrapper = await drawn(toolPart('search', { status: 'completed', ...extra }));
    expect(wrapper.find('img').exists()).toBe(false);
  });

  it('in to-dos, diff lines and operation names', async () => {
    const markup = '<i class="injected">x</i>';
    const todo = await drawn(toolPart('todowrite', { status: 'completed', input: { todos: [{ content: markup, status: 'pending' }] } }));
    await todo.get('.tool-header').trigger('click');
    expect(todo.get('.todo-content').text()).toBe(markup);
    const edit = await drawn(toolPart('edit', { status: 'completed', metadata: { diff: `+${markup}` } }));
    await edit.get('.tool-header').trigger('click');
    expect(edit.get('.diff-added').text()).toBe(`+${markup}`);
    const operation = await drawn(toolPart('computer_operation', { status: 'running', metadata: { operations: [{ operation: markup, success: true }] } }));
    expect(operation.get('.operation-step').text()).toBe(`✓ ${markup}`);
    for (const wrapper of [todo, edit, operation]) expect(wrapper.find('.injected').exists()).toBe(false);
  });
});
