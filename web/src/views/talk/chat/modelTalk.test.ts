// The conversation view against the real event and message stores, fed by a
// scripted engine over the shell's HTTP protocol.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import type { ComponentPublicInstance } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import kit, { $Message } from '../../../kit';
import { useCompanionStore } from '../../../stores/companion';
import { useEventStore } from '../../../stores/event';
import { useInputAreaStore } from '../../../stores/inputArea';
import { useMessageStore } from '../../../stores/message';
import { answerJson, engineBed, idle, messageUpdated, partUpdated, status, type EngineBed, type Props } from '../engineBed';
import modelTalk from './modelTalk.vue';

const WAIT = '需等待上个问题解答完成后再进行新问题的提问或可以停止上个问题的作答';
let bed: EngineBed;

enableAutoUnmount(afterEach);

beforeEach(async () => {
  setActivePinia(createPinia());
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  for (const kind of ['warning', 'error', 'success'] as const) vi.spyOn($Message, kind).mockImplementation(() => () => undefined);
  bed = await engineBed();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

function mountTalk(props: Props = {}): VueWrapper {
  return mount(modelTalk, {
    props: { sessionID: 'ses_1', siteType: 'local', workDirectory: '/w', ...props },
    global: { plugins: [kit] },
    attachTo: document.body,
  });
}

async function type(wrapper: VueWrapper, text: string): Promise<void> {
  await wrapper.get('textarea').setValue(text);
  await wrapper.get('textarea').trigger('keydown', { key: 'Enter' });
  await flushPromises();
}

const assistant = (id: string) => messageUpdated({ id, sessionID: 'ses_1', role: 'assistant' });

describe('sending and stopping', () => {
  it('refuses a send while the answer runs, keeping what was typed; sends once idle', async () => {
    const wrapper = mountTalk();
    await bed.events(status('ses_1', 'busy'));
    await type(wrapper, '下一个问题');
    expect($Message.warning).toHaveBeenCalledWith(WAIT);
    expect(bed.requestsTo('POST', '/session/ses_1/message')).toEqual([]);
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe('下一个问题');
    expect(useInputAreaStore().getHistory('ses_1')).toEqual([]);

    await bed.events(status('ses_1', 'idle'));
    await type(wrapper, '下一个问题');
    const [sent] = bed.requestsTo('POST', '/session/ses_1/message');
    expect(sent).toMatchObject({ query: { directory: '/w' }, body: { parts: [{ type: 'text', text: '下一个问题' }] } });
    expect((wrapper.get('textarea').element as HTMLTextAreaElement).value).toBe('');
    expect(useInputAreaStore().getHistory('ses_1')).toEqual(['下一个问题']);
    expect(wrapper.emitted('refresh-session')).toEqual([['ses_1', '下一个问题...']]);
  });

  it.each<[string, Props, string | null, string, string]>([
    ['locally in the working folder', { workDirectory: '/w' }, null, '/session/ses_1/abort', '/w'],
    ['locally without a folder', { workDirectory: '' }, null, '/session/ses_1/abort', ''],
    ['remotely without a folder', { workDirectory: '', siteType: 'site-9' }, 'http://127.0.0.1:4097/site', '/site/session/ses_1/abort', '/workspace'],
  ])('stops %s: paused at once, the marker gone with the next busy status', async (_name, props, remoteUrl, path, directory) => {
    if (remoteUrl) Object.assign(useCompanionStore(), { remoteId: props.siteType, siteType: props.siteType, remoteUrl });
    const wrapper = mountTalk(props);
    await bed.events(status('ses_1', 'busy'));
    await wrapper.get('.input-area-stop').trigger('click');
    expect(useEventStore().getSessionStatus('ses_1')).toBe('idle');
    expect(wrapper.get('.talk-paused').text()).toBe('已暂停对话');
    expect(wrapper.find('.talk-running').exists()).toBe(false);
    await flushPromises();
    await vi.waitFor(() => expect(bed.requestsTo('POST', path)).toEqual([expect.objectContaining({ query: { directory } })]));

    await bed.events(status('ses_1', 'idle'));
    expect(wrapper.find('.talk-paused').exists()).toBe(true);
    await bed.events(status('ses_1', 'busy'));
    expect(wrapper.find('.talk-paused').exists()).toBe(false);
    expect(wrapper.find('.talk-running').exists()).toBe(true);
  });
});

describe('slash commands in a conversation', () => {
  it('opens the conversation "/new" made and writes the command and its answer there', async () => {
    bed.answers.set('POST /slash/execute', (request) =>
      (request.body as { input: string }).input === '/new'
        ? answerJson({ success: true, message: '已新建会话，会话 ID: ses_New7' })
        : answerJson({ success: false, error: '未知命令: /nope' }),
    );
    vi.spyOn(Date, 'now').mockReturnValue(1700);
    const wrapper = mountTalk();
    await type(wrapper, '  /new  ');
    expect(bed.requestsTo('POST', '/slash/execute')[0]!.body).toEqual({ input: '/new', sessionID: 'ses_1', directory: '/w' });
    const written = (id: string) => useMessageStore().getMessages(id).map((m) => [m.info.id, m.info.sessionID, m.info.role, m.parts[0]!.text]);
    // Not into the conversation the command was typed in: that one is left as it was.
    expect(written('ses_1')).toEqual([]);
    expect(written('ses_New7')).toEqual([
      ['slash-user-1700', 'ses_New7', 'user', '/new'],
      ['slash-assistant-1700', 'ses_New7', 'assistant', '已新建会话，会话 ID: ses_New7'],
    ]);
    expect(wrapper.emitted('create-session')).toEqual([['ses_New7', '斜杠命令: /new...', { folder: '/w' }]]);
    expect(bed.requestsTo('POST', '/session/ses_1/message')).toEqual([]);

    bed.answers.set('POST /slash/execute', () => ({ status: 500, body: JSON.stringify({ message: '引擎忙' }) }));
    await type(wrapper, '/help');
    expect($Message.error).toHaveBeenCalledWith('命令执行失败: 引擎忙');
    expect(useMessageStore().getMessages('ses_1')).toHaveLength(0);
  });

  it('writes any other command and its answer into the conversation it was typed in', async () => {
    bed.answers.set('POST /slash/execute', () => answerJson({ success: false, error: '未知命令: /nope' }));
    vi.spyOn(Date, 'now').mockReturnValue(1800);
    const wrapper = mountTalk();
    await type(wrapper, '/nope');
    expect(useMessageStore().getMessages('ses_1').map((m) => [m.info.role, m.parts[0]!.text])).toEqual([
      ['user', '/nope'],
      ['assistant', '未知命令: /nope'],
    ]);
    expect(wrapper.emitted('create-session')).toBeUndefined();
  });
});

describe('live events', () => {
  it('closes the browser tab 60 s after a run turns idle, unless a browser event of the conversation comes first', async () => {
    const wrapper = mountTalk();
    await bed.events(status('ses_1', 'busy'), idle('ses_1'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // An idle without a run before it starts nothing.
    await bed.events(idle('ses_1'));
    vi.advanceTimersByTime(60_000);
    expect(wrapper.emitted('close-vnc')).toBeUndefined();
    vi.useRealTimers();

    await bed.events(status('ses_1', 'busy'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await bed.events(idle('ses_1'));
    vi.advanceTimersByTime(59_999);
    expect(wrapper.emitted('close-vnc')).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(wrapper.emitted('close-vnc')).toEqual([['ses_1']]);
    vi.useRealTimers();

    await bed.events(status('ses_1', 'busy'), assistant('m1'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await bed.events(idle('ses_1'));
    await bed.events(partUpdated({ id: 'p1', sessionID: 'ses_1', messageID: 'm1', type: 'tool', tool: 'tab_browser', state: {} }));
    vi.advanceTimersByTime(60_000);
    expect(wrapper.emitted('close-vnc')).toHaveLength(1);
    expect(wrapper.emitted('browser-preview')).toHaveLength(1);
  });

  it('scrolls once for a burst of part events, and not at all once the user scrolled up', async () => {
    const wrapper = mountTalk();
    const scroller = wrapper.get('.talk-scroll').element as HTMLElement;
    const scrolls = vi.spyOn(scroller, 'scrollTo').mockImplementation(() => undefined);
    await bed.events(status('ses_1', 'busy'), assistant('m1'));
    await new Promise((r) => setTimeout(r, 30));
    scrolls.mockClear();
    const burst = Array.from({ length: 20 }, (_, i) => partUpdated({ id: 'p1', sessionID: 'ses_1', messageID: 'm1', type: 'text', text: `第${i}段` }));
    await bed.events(...burst);
    await new Promise((r) => setTimeout(r, 30));
    expect(scrolls).toHaveBeenCalledTimes(1);

    // The user scrolls 200 px up, far from the bottom: the view stays, the button shows.
    Object.defineProperties(scroller, { scrollHeight: { value: 3000, configurable: true }, clientHeight: { value: 500, configurable: true } });
    scroller.scrollTop = 2500;
    await wrapper.get('.talk-scroll').trigger('scroll');
    scroller.scrollTop = 2100;
    await wrapper.get('.talk-scroll').trigger('scroll');
    expect(wrapper.find('.talk-to-bottom').exists()).toBe(true);
    expect(wrapper.get('.talk-to-bottom').attributes('style')).toContain('bottom: 190px');
    expect(wrapper.get('.talk-to-bottom').classes()).toContain('talk-to-bottom-running');
    scrolls.mockClear();
    await bed.events(partUpdated({ id: 'p1', sessionID: 'ses_1', messageID: 'm1', type: 'text', text: '更多' }));
    await new Promise((r) => setTimeout(r, 30));
    expect(scrolls).not.toHaveBeenCalled();

    await wrapper.get('.talk-to-bottom').trigger('click');
    expect(scrolls).toHaveBeenCalledWith({ top: 3000 });
    scrolls.mockClear();
    await bed.events(partUpdated({ id: 'p1', sessionID: 'ses_1', messageID: 'm1', type: 'text', text: '再多' }));
    await new Promise((r) => setTimeout(r, 30));
    expect(scrolls).toHaveBeenCalledTimes(1);
  });

  it('opens written files live, but not for a history that already holds files', async () => {
    useMessageStore().setSessionCache('ses_1', [
      { info: { id: 'h1', sessionID: 'ses_1', role: 'assistant' }, parts: [{ id: 'hp', type: 'tool', tool: 'write', state: { input: { filePath: '/w/old.md' } } }] },
    ]);
    const wrapper = mountTalk();
    await flushPromises();
    expect(wrapper.emitted('file-preview')).toBeUndefined();
    expect((wrapper.vm as unknown as { getFileTreeInfoList(): string[] }).getFileTreeInfoList()).toEqual(['/w/old.md']);
    await wrapper.get('.talk-files-card').trigger('click');
    expect(wrapper.emitted('file-preview')).toEqual([[['/w/old.md'], true]]);

    await bed.events(assistant('m1'), partUpdated({ id: 'p1', sessionID: 'ses_1', messageID: 'm1', type: 'tool', tool: 'edit', state: { input: { file_path: '/w/new.py' } } }));
    await flushPromises();
    expect(wrapper.emitted('file-preview')!.at(-1)).toEqual([['/w/old.md', '/w/new.py']]);
    // The same file again changes nothing.
    await bed.events(partUpdated({ id: 'p1', sessionID: 'ses_1', messageID: 'm1', type: 'tool', tool: 'edit', state: { input: { file_path: '/w/new.py' }, status: 'completed' } }));
    await flushPromises();
    expect(wrapper.emitted('file-preview')).toHaveLength(2);
  });

  it('registers its ten callbacks on mount and clears all eleven on unmount', async () => {
    const store = useEventStore();
    const setters = [
      'setOnMessageCallback', 'setOnSessionCallback', 'setOnSessionStatusCallback', 'setOnSessionIdleCallback',
      'setAskCallback', 'setOnPermissionRepliedCallback', 'setSecurityCheckCallback', 'setOnSecurityCheckResolvedCallback',
      'setQuestionCallback', 'setOnQuestionResolvedCallback', 'setOnSidePanelToolCallback',
    ] as const;
    const spies = Object.fromEntries(setters.map((name) => [name, vi.spyOn(store, name)]));
    const wrapper = mountTalk();
    const registered = setters.filter((name) => spies[name]!.mock.calls.some(([fn]) => typeof fn === 'function'));
    expect(registered).toEqual(setters.slice(0, 10));
    wrapper.unmount();
    for (const name of setters) expect(spies[name]!.mock.calls.at(-1), name).toEqual([null]);
  });
});

describe('drawing a streamed answer', () => {
  /** The conversation of `turns` user messages, each answered by one text part. */
  async function conversation(turns: number): Promise<void> {
    for (let i = 1; i <= turns; i++) {
      await bed.events(
        messageUpdated({ id: `u${i}`, sessionID: 'ses_1', role: 'user' }),
        partUpdated({ id: `u${i}-t`, sessionID: 'ses_1', messageID: `u${i}`, type: 'text', text: `问题 ${i}` }),
        messageUpdated({ id: `a${i}`, sessionID: 'ses_1', role: 'assistant' }),
        partUpdated({ id: `a${i}-t`, sessionID: 'ses_1', messageID: `a${i}`, type: 'text', text: `回答 ${i}` }),
      );
    }
  }

  /** The turn a component is drawn in, by the turn's user message; null outside every turn. */
  const turnOf = (vm: ComponentPublicInstance | null): string | null => {
    for (let at = vm; at; at = at.$parent) {
      if (at.$options.name === 'SessionTurn') return (at.$props as { userMessage: { info: { id: string } } | null }).userMessage?.info.id ?? '?';
    }
    return null;
  };

  it('draws again only the turn whose message or part changed', async () => {
    // Every component drawn again inside a turn, by the turn's user message.
    const redrawn: string[] = [];
    const counting = {
      updated(this: ComponentPublicInstance) {
        const turn = turnOf(this);
        if (turn !== null) redrawn.push(`${turn} ${this.$options.name ?? ''}`);
      },
    };
    const wrapper = mount(modelTalk, {
      props: { sessionID: 'ses_1', siteType: 'local', workDirectory: '/w' },
      global: { plugins: [kit], mixins: [counting] },
      attachTo: document.body,
    });
    await conversation(3);
    const answers = () => wrapper.findAll('.turn-assistant .md-preview').map((preview) => preview.text());
    await vi.waitFor(() => expect(answers()).toEqual(['回答 1', '回答 2', '回答 3']));
    await new Promise((r) => setTimeout(r, 80));
    redrawn.length = 0;

    await bed.events(partUpdated({ id: 'a3-t', sessionID: 'ses_1', messageID: 'a3', type: 'text', text: '回答 3，接着说' }));
    await bed.events(partUpdated({ id: 'a3-t2', sessionID: 'ses_1', messageID: 'a3', type: 'text', text: '第二段' }));
    await bed.events(messageUpdated({ id: 'a3', sessionID: 'ses_1', error: { name: 'MessageAbortedError' } }));
    await vi.waitFor(() => expect(answers()).toEqual(['回答 1', '回答 2', '回答 3，接着说', '第二段']));
    expect(wrapper.find('.error-message').exists()).toBe(true);
    expect(redrawn.length).toBeGreaterThan(0);
    expect(redrawn.filter((entry) => !entry.startsWith('u3 '))).toEqual([]);

    // A new turn leaves the earlier ones as they are.
    redrawn.length = 0;
    await bed.events(messageUpdated({ id: 'u4', sessionID: 'ses_1', role: 'user' }), partUpdated({ id: 'u4-t', sessionID: 'ses_1', messageID: 'u4', type: 'text', text: '问题 4' }));
    await vi.waitFor(() => expect(wrapper.findAll('.session-turn')).toHaveLength(4));
    await new Promise((r) => setTimeout(r, 80));
    expect(redrawn.filter((entry) => !entry.startsWith('u4 '))).toEqual([]);
  });
  it('draws nothing around the turns while an answer streams: not the view, not the composer', async () => {
    const outside: string[] = [];
    const counting = {
      updated(this: ComponentPublicInstance) {
        if (turnOf(this) === null) outside.push(this.$options.name ?? '?');
      },
    };
    const wrapper = mount(modelTalk, {
      props: { sessionID: 'ses_1', siteType: 'local', workDirectory: '/w' },
      global: { plugins: [kit], mixins: [counting] },
      attachTo: document.body,
    });
    await conversation(2);
    const last = () => wrapper.findAll('.turn-assistant .md-preview').at(-1)?.text();
    await vi.waitFor(() => expect(last()).toBe('回答 2'));
    await new Promise((r) => setTimeout(r, 80));
    outside.length = 0;

    // The view follows the end: each token scrolls it, and each scroll is heard.
    const scroller = wrapper.get('.talk-scroll');
    for (const [at, text] of ['回答 2，', '回答 2，接着', '回答 2，接着说'].entries()) {
      await bed.events(partUpdated({ id: 'a2-t', sessionID: 'ses_1', messageID: 'a2', type: 'text', text }));
      (scroller.element as HTMLElement).scrollTop = 20 * (at + 1);
      await scroller.trigger('scroll');
    }
    await vi.waitFor(() => expect(last()).toBe('回答 2，接着说'));
    expect(outside).toEqual([]);
  });
  it('draws a long history around what is on screen: the end while following, the start once scrolled there', async () => {
    const history = Array.from({ length: 60 }, (_, i) => [
      { info: { id: `u${i}`, sessionID: 'ses_1', role: 'user' }, parts: [{ id: `u${i}-t`, type: 'text', text: `问题 ${i}` }] },
      { info: { id: `a${i}`, sessionID: 'ses_1', role: 'assistant' }, parts: [{ id: `a${i}-t`, type: 'text', text: `回答 ${i}` }] },
    ]).flat();
    useMessageStore().setSessionCache('ses_1', history);
    const wrapper = mount(modelTalk, {
      props: { sessionID: 'ses_1', siteType: 'local', workDirectory: '/w' },
      global: { plugins: [kit] },
      attachTo: document.body,
    });
    await flushPromises();
    const questions = () => wrapper.findAll('.turn-user-text').map((q) => q.text());
    expect(questions().length).toBeLessThan(20);
    expect(questions().at(-1)).toBe('问题 59');
    const spacers = () => wrapper.findAll('.talk-turns-spacer').map((s) => parseInt((s.element as HTMLElement).style.height, 10));
    expect(spacers()).toHaveLength(1);

    // Scrolled up to the top, away from the end: the first turns are drawn, the rest held by a spacer.
    const scroller = wrapper.get('.talk-scroll').element as HTMLElement;
    Object.defineProperties(scroller, { scrollHeight: { value: 60 * 240, configurable: true }, clientHeight: { value: 800, configurable: true } });
    scroller.scrollTop = 60 * 240 - 800;
    await wrapper.get('.talk-scroll').trigger('scroll');
    scroller.scrollTop = 0;
    await wrapper.get('.talk-scroll').trigger('scroll');
    await flushPromises();
    expect(questions()[0]).toBe('问题 0');
    expect(questions()).not.toContain('问题 59');
    expect(spacers()).toHaveLength(1);
  });
});
