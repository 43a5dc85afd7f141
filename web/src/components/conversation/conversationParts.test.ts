// Reasoning, sub-agent panels and attached pictures as a user meets them.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, defineComponent, h, inject, nextTick, reactive, type Component } from 'vue';
import { fakeFs } from '../../ipc/testing';
import kit from '../../kit';
import { useMessageStore, type MessageEntry, type MessagePart } from '../../stores/message';
import { answerJson, engineBed, type EngineBed } from '../../views/talk/engineBed';
import ChildSession from './ChildSession.vue';
import { registerPart } from './partRegistry';
import ReasoningPart from './parts/ReasoningPart.vue';
import { isHistorical, remoteAgentDepth, siteType } from './provided';
import SessionTurn from './SessionTurn.vue';

let bed: EngineBed;
let logs: unknown[][];

enableAutoUnmount(afterEach);

beforeEach(async () => {
  setActivePinia(createPinia());
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args));
  }
  bed = await engineBed();
});

afterEach(() => {
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

/** Mounts `component` below the values a conversation view provides. */
function underConversation(component: Component, given: Record<string, unknown>, where: { historical?: boolean; site?: string; depth?: number } = {}) {
  // Changing a member of the returned `props` re-renders the component with it.
  const props = reactive({ ...given });
  const Host = defineComponent({
    provide: {
      [isHistorical as symbol]: computed(() => where.historical ?? false),
      [siteType as symbol]: computed(() => where.site ?? 'local'),
      ...(where.depth === undefined ? {} : { [remoteAgentDepth as symbol]: where.depth }),
    },
    render: () => h(component, props),
  });
  return Object.assign(mount(Host, { global: { plugins: [kit] }, attachTo: document.body }), { props });
}

async function change(wrapper: { props: Record<string, unknown> }, values: Record<string, unknown>): Promise<void> {
  Object.assign(wrapper.props, values);
  await nextTick();
}

const reasoning = (extra: Partial<MessagePart> = {}): MessagePart => ({ id: 'r1', sessionID: 's', messageID: 'm', type: 'reasoning', text: '  先想一想  ', ...extra });

describe('reasoning', () => {
  it('stays open while it runs and folds itself once it ends; the header still unfolds it', async () => {
    const wrapper = underConversation(ReasoningPart, { part: reasoning({ time: { start: 1 } }) });
    expect(wrapper.get('.reasoning-title').text()).toBe('深度思考中');
    expect(wrapper.get('.reasoning-body').isVisible()).toBe(true);
    await change(wrapper, { part: reasoning({ time: { start: 1, end: 2 } }) });
    expect(wrapper.get('.reasoning-title').text()).toBe('已深度思考');
    expect(wrapper.get('.reasoning-body').isVisible()).toBe(false);
    await wrapper.get('.reasoning-header').trigger('click');
    expect(wrapper.get('.reasoning-body').isVisible()).toBe(true);
  });

  it('starts folded in a history, and draws nothing for blank text', async () => {
    const folded = underConversation(ReasoningPart, { part: reasoning({ time: { start: 1 } }) }, { historical: true });
    expect(folded.get('.reasoning-body').isVisible()).toBe(false);
    const blank = underConversation(ReasoningPart, { part: reasoning({ text: ' \n ' }) });
    expect(blank.find('.reasoning-part').exists()).toBe(false);
  });
});

// A part type that shows the depth it was given, registered like any part component.
registerPart(
  'depth-probe',
  defineComponent({ setup: () => () => h('span', { class: 'depth-probe' }, String(inject(remoteAgentDepth, -1))) }),
);

const rawChild = [
  { id: 'cu', role: 'user', parts: [{ id: 'cu-p', type: 'text', text: '列出文件' }] },
  { id: 'ca', role: 'assistant', parts: [{ id: 'ca-p', type: 'depth-probe' }] },
];

describe('sub-agent panel', () => {
  it('loads the conversation, normalising entries without info, and hands its turns one level deeper', async () => {
    bed.answers.set('GET /session/ses_c/message', () => answerJson(rawChild));
    const wrapper = underConversation(ChildSession, { childSessionId: 'ses_c', agentName: 'general', status: 'running' }, { depth: 1 });
    expect(wrapper.get('.child-loading').text()).toBe('加载中...');
    expect(wrapper.get('.child-title').text()).toBe('general 执行详情');
    await vi.waitFor(() => expect(wrapper.find('.depth-probe').exists()).toBe(true));
    expect(wrapper.get('.depth-probe').text()).toBe('2');
    expect(useMessageStore().getMessages('ses_c').map((m) => [m.info.id, m.info.role, m.info.sessionID])).toEqual([
      ['cu', 'user', 'ses_c'],
      ['ca', 'assistant', 'ses_c'],
    ]);
    expect(wrapper.find('.turn-user-text').text()).toBe('列出文件');
  });

  it.each<[string, () => ReturnType<typeof answerJson>, boolean]>([
    ['an empty answer', () => answerJson([]), false],
    ['a failed load', () => ({ status: 500, body: '{"message":"gone"}' }), true],
  ])('disappears after %s', async (_name, answer, logsFailure) => {
    bed.answers.set('GET /session/ses_c/message', answer);
    const wrapper = underConversation(ChildSession, { childSessionId: 'ses_c', agentName: 'a' });
    expect(wrapper.find('.child-session').exists()).toBe(true);
    await vi.waitFor(() => expect(wrapper.find('.child-session').exists()).toBe(false));
    expect(logs.some((args) => args[0] === '加载子 session 消息失败:')).toBe(logsFailure);
  });

  it('folds itself only when a known status turns "completed"', async () => {
    const entries: MessageEntry[] = [{ info: { id: 'ca', sessionID: 'ses_c', role: 'assistant' }, parts: [] }];
    useMessageStore().setMessages('ses_c', entries);
    const wrapper = underConversation(ChildSession, { childSessionId: 'ses_c', agentName: 'a', status: '' });
    await change(wrapper, { status: 'completed' });
    expect(wrapper.find('.child-body').exists()).toBe(true);
    await change(wrapper, { status: 'running' });
    await change(wrapper, { status: 'completed' });
    expect(wrapper.find('.child-body').exists()).toBe(false);
    expect(bed.requestsTo('GET', '/session/ses_c/message')).toEqual([]);
  });

  it('follows new content unless the user scrolled 30 px or more away from the bottom', async () => {
    const store = useMessageStore();
    const text = (n: number): MessageEntry => ({ info: { id: `a${n}`, sessionID: 'ses_c', role: 'assistant' }, parts: [{ id: `p${n}`, sessionID: 'ses_c', messageID: `a${n}`, type: 'step-start' }] });
    store.setMessages('ses_c', [text(0)]);
    const wrapper = underConversation(ChildSession, { childSessionId: 'ses_c', agentName: 'a' });
    await flushPromises();
    const body = wrapper.get('.child-body').element as HTMLElement;
    let height = 1000;
    Object.defineProperties(body, {
      scrollHeight: { get: () => height, configurable: true },
      clientHeight: { value: 300, configurable: true },
    });
    const grow = async (n: number) => {
      height += 100;
      store.setMessages('ses_c', [...store.getMessages('ses_c'), text(n)]);
      await flushPromises();
      await new Promise((r) => setTimeout(r, 0));
    };
    await grow(1);
    expect(body.scrollTop).toBe(1100);

    body.scrollTop = 1100 - 300 - 30; // 30 px above the bottom: away
    await wrapper.get('.child-body').trigger('scroll');
    await grow(2);
    expect(body.scrollTop).toBe(770);

    body.scrollTop = 1200 - 300 - 29; // back within 30 px
    await wrapper.get('.child-body').trigger('scroll');
    await grow(3);
    expect(body.scrollTop).toBe(1300);
  });
});

describe('attached pictures', () => {
  const user = (path: string): MessageEntry => ({
    info: { id: 'u', sessionID: 's', role: 'user' },
    parts: [{ id: 'f', sessionID: 's', messageID: 'u', type: 'text', text: `文件路径：${path}`, synthetic: true, _fileMeta: { originalPath: path, filename: '截图.png', mime: 'image/png' } }],
  });

  it('reads a local picture once and shows it from memory until the turn goes', async () => {
    fakeFs(bed.mock).file('/w/截图.png', new Uint8Array([137, 80, 78, 71]));
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:picture-1');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const wrapper = underConversation(SessionTurn, { userMessage: user('/w/截图.png'), assistantMessages: [] });
    await vi.waitFor(() => expect(wrapper.find('img.turn-picture').exists()).toBe(true));
    expect(wrapper.get('img.turn-picture').attributes('src')).toBe('blob:picture-1');
    expect(wrapper.get('img.turn-picture').attributes('alt')).toBe('截图.png');
    expect(created).toHaveBeenCalledTimes(1);
    expect(bed.mock.calls.filter((c) => c.cmd === 'plugin:fs|read_file')).toEqual([{ cmd: 'plugin:fs|read_file', body: { path: '/w/截图.png' } }]);
    wrapper.unmount();
    expect(revoked).toHaveBeenCalledWith('blob:picture-1');
  });

  it('shows the typed text, then pictures and file cards in the order of their parts', async () => {
    const files = fakeFs(bed.mock);
    files.file('/w/一.png', new Uint8Array([1]));
    files.file('/w/三.png', new Uint8Array([3]));
    let made = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:picture-${++made}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const meta = (path: string, filename: string, mime: string): Partial<MessagePart> => ({
      type: 'text',
      text: `文件路径：${path}`,
      synthetic: true,
      _fileMeta: { originalPath: path, filename, mime },
    });
    const parts: Array<Partial<MessagePart>> = [
      meta('/w/一.png', '一.png', 'image/png'),
      { type: 'text', text: '看看' },
      meta('/w/二.pdf', '二.pdf', 'application/pdf'),
      meta('/w/三.png', '三.png', 'image/png'),
      { type: 'file', url: 'file:///w/四.csv', filename: '四.csv', mime: 'text/csv' },
    ];
    const userMessage: MessageEntry = {
      info: { id: 'u', sessionID: 's', role: 'user' },
      parts: parts.map((p, i) => ({ id: `p${i}`, sessionID: 's', messageID: 'u', type: 'text', ...p })),
    };
    const wrapper = underConversation(SessionTurn, { userMessage, assistantMessages: [] });
    await vi.waitFor(() => expect(wrapper.findAll('img.turn-picture')).toHaveLength(2));
    const shown = [...wrapper.get('.turn-user').element.querySelectorAll('.turn-user-text, img.turn-picture, .turn-file-name')].map((el) =>
      el instanceof HTMLImageElement ? `img:${el.alt}` : (el.textContent ?? ''),
    );
    expect(shown).toEqual(['看看', 'img:一.png', '二.pdf', 'img:三.png', '四.csv']);
  });

  it.each<[string, string]>([
    ['an unreadable local file', 'local'],
    ['a remote site\'s path', 'site-1'],
  ])('shows the file name for %s', async (_name, site) => {
    fakeFs(bed.mock);
    const wrapper = underConversation(SessionTurn, { userMessage: user('/gone/截图.png'), assistantMessages: [] }, { site });
    await vi.waitFor(() => expect(wrapper.find('.turn-picture-alt').exists()).toBe(true));
    expect(wrapper.get('.turn-picture-alt').text()).toBe('截图.png');
    expect(wrapper.find('img').exists()).toBe(false);
    expect(bed.mock.calls.some((c) => c.cmd === 'plugin:fs|read_file')).toBe(site === 'local');
  });
});
