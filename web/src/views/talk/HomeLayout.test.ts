// The conversation page's landing flows against a scripted engine: a prompt
// starts a conversation, a slash command runs in a new one.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import kit from '../../kit';
import { useCompanionStore } from '../../stores/companion';
import { useInputAreaStore } from '../../stores/inputArea';
import { useMessageStore } from '../../stores/message';
import { answerJson, engineBed, type EngineBed } from './engineBed';
import HomeLayout from './HomeLayout.vue';

let bed: EngineBed;
let router: Router;
let logs: unknown[][];

enableAutoUnmount(afterEach);

beforeEach(async () => {
  setActivePinia(createPinia());
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args));
  }
  bed = await engineBed();
  bed.answers.set('POST /session', () => answerJson({ id: 'ses_A', title: '新会话', directory: '/home/u/work' }));
});

afterEach(() => {
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

async function mountPage(path = '/talk'): Promise<VueWrapper> {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/talk', name: 'talk', component: HomeLayout },
      { path: '/schedule', name: 'schedule', component: { render: () => null } },
      { path: '/setting/channel', name: 'settingChannel', component: { render: () => null } },
    ],
  });
  await router.push(path);
  // The plan badge refreshes the balance itself; its own test follows that.
  const wrapper = mount(HomeLayout, { global: { plugins: [kit, router], stubs: { helpCenter: true } }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

async function sendOnLanding(wrapper: VueWrapper, text: string): Promise<void> {
  await wrapper.get('.chat-input-page textarea').setValue(text);
  await wrapper.get('.chat-input-page textarea').trigger('keydown', { key: 'Enter' });
  await flushPromises();
}

const logged = (text: string) => logs.some((args) => args[0] === text);

describe('landing page', () => {
  it('greets without a persona', async () => {
    const wrapper = await mountPage();
    expect(wrapper.get('.chat-input-greeting').text()).toBe('Hi，我是 Tarnwick');
    expect(wrapper.get('.chat-input-subtitle').text()).toBe('你的工作分身');
  });

  it('creates a conversation in the chosen folder, names it, records the prompt, sends it and refreshes the balance', async () => {
    const wrapper = await mountPage();
    await sendOnLanding(wrapper, '帮我整理一下桌面，按文件类型排序，再写一份说明');
    await vi.waitFor(() => expect(bed.requestsTo('POST', '/session/ses_A/message')).toHaveLength(1));
    expect(bed.requestsTo('POST', '/session')).toEqual([expect.objectContaining({ query: { directory: '/home/u/work' }, body: {} })]);
    expect(wrapper.emitted('menuChange')).toEqual([['ses_A', '帮我整理一下桌面，按文件类型排序，再写一...']]);
    expect(useInputAreaStore().getHistory('ses_A')).toEqual(['帮我整理一下桌面，按文件类型排序，再写一份说明']);
    expect(bed.requestsTo('POST', '/session/ses_A/message')[0]).toMatchObject({
      query: { directory: '/home/u/work' },
      body: { parts: [{ type: 'text', text: '帮我整理一下桌面，按文件类型排序，再写一份说明' }] },
    });
    await vi.waitFor(() => expect(bed.requestsTo('GET', '/desktop/manager/credits/exp-credit')).toHaveLength(1));
    expect(wrapper.find('.chat-index').exists()).toBe(true);
  });

  it.each<[string, string, number, string]>([
    ['a refused creation', 'POST /session', 0, '新建本地任务失败'],
    ['a refused send', 'POST /session/ses_A/message', 1, '发送消息失败'],
  ])('ends the sending state after %s and logs it', async (_name, route, creations, line) => {
    bed.answers.set(route, () => ({ status: 500, body: JSON.stringify({ message: 'down' }) }));
    const wrapper = await mountPage();
    const page = wrapper.findComponent({ name: 'ChatInputPage' });
    await sendOnLanding(wrapper, '你好');
    await vi.waitFor(() => expect(logged(line)).toBe(true));
    expect(wrapper.emitted('menuChange') ?? []).toHaveLength(creations);
    if (creations === 0) expect((page.vm as unknown as { sendLoading: boolean }).sendLoading).toBe(false);
    expect(bed.requestsTo('GET', '/desktop/manager/credits/exp-credit')).toEqual([]);
  });
});

describe('slash command on the landing page', () => {
  it('runs in a new "斜杠命令" conversation and writes the answer there; a failed call is written too', async () => {
    bed.answers.set('POST /slash/execute', () => answerJson({ success: true, message: '可用的命令： /new /help' }));
    const wrapper = await mountPage();
    await sendOnLanding(wrapper, '/help');
    await vi.waitFor(() => expect(bed.requestsTo('POST', '/slash/execute')).toHaveLength(1));
    expect(bed.requestsTo('POST', '/slash/execute')[0]!.body).toEqual({ input: '/help', sessionID: 'ses_A', directory: '/home/u/work' });
    expect(wrapper.emitted('menuChange')).toEqual([['ses_A', '斜杠命令: /help...']]);
    await flushPromises();
    expect(useMessageStore().getMessages('ses_A').map((m) => m.parts[0]!.text)).toEqual(['/help', '可用的命令： /new /help']);
    expect(bed.requestsTo('POST', '/session/ses_A/message')).toEqual([]);

    await router.push('/talk');
    useCompanionStore().remoteId = 'site-1';
    await flushPromises();
    useCompanionStore().remoteId = 'local';
    await flushPromises();
    bed.answers.set('POST /slash/execute', () => ({ status: 502, body: JSON.stringify({ message: '网关错误' }) }));
    bed.answers.set('POST /session', () => answerJson({ id: 'ses_B', title: '', directory: '/home/u/work' }));
    await sendOnLanding(wrapper, '/status');
    await vi.waitFor(() => expect(useMessageStore().getMessages('ses_B')).toHaveLength(2));
    expect(useMessageStore().getMessages('ses_B')[1]!.parts[0]!.text).toBe('命令请求失败: 网关错误');
  });

  it('opens the conversation "/new" reports as a new conversation of the default persona', async () => {
    bed.answers.set('POST /slash/execute', () => answerJson({ success: true, message: '已新建会话，会话 ID: ses_Z1' }));
    bed.answers.set('GET /avatar', () => answerJson([{ id: 'default', displayName: 'Tarnwick', default: true }]));
    bed.answers.set('GET /session', () => answerJson([]));
    const wrapper = await mountPage();
    await sendOnLanding(wrapper, '/new');
    await vi.waitFor(() => expect(wrapper.emitted('menuChange')).toHaveLength(2));
    expect(wrapper.emitted('menuChange')![1]).toEqual(['ses_Z1', '任务']);
    expect(wrapper.findComponent({ name: 'modelTalk' }).props('sessionID')).toBe('ses_Z1');
    // Shown as a new conversation though the engine lists it under no persona: an entry, a title, the exchange.
    await flushPromises();
    expect(wrapper.get('[data-companion-id="default"] [data-session-id="ses_Z1"]').text()).toContain('斜杠命令: /new...');
    expect(wrapper.get('.chat-index .chat-title').text()).toBe('斜杠命令: /new...');
    expect(useMessageStore().getMessages('ses_Z1').map((m) => m.parts[0]!.text)).toEqual(['/new', '已新建会话，会话 ID: ses_Z1']);
    expect(useMessageStore().getMessages('ses_A')).toEqual([]);
  });

  it('logs a refused creation for a command typed with no conversation listed', async () => {
    bed.answers.set('POST /session', () => ({ status: 500, body: '{}' }));
    const wrapper = await mountPage();
    await sendOnLanding(wrapper, '/new');
    await vi.waitFor(() => expect(logged('创建会话失败')).toBe(true));
    expect(bed.requestsTo('POST', '/slash/execute')).toEqual([]);
  });
});

describe('persona links of the header', () => {
  it('are there with no persona chosen, and open the default persona\'s details and channels', async () => {
    bed.answers.set('GET /avatar', () => answerJson([{ id: 'default', displayName: 'Tarnwick', briefIntro: '你的工作搭子', default: true }]));
    bed.answers.set('GET /session', () => answerJson([]));
    const wrapper = await mountPage();
    const sidebar = wrapper.findComponent({ name: 'NewLeftMenu' }).vm as unknown as { activeCompanionId: string };
    sidebar.activeCompanionId = '';
    await flushPromises();
    await wrapper.get('.persona-links-details').trigger('click');
    await flushPromises();
    expect(document.querySelector('.companion-form-modal .vexlo-modal-header')?.textContent).toBe('分身详情');
    expect(document.querySelector<HTMLInputElement>('.companion-form-modal .cf-name input')?.value).toBe('Tarnwick');
    await wrapper.get('.persona-links-channels').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value).toMatchObject({ name: 'settingChannel', query: { companionId: 'default' } });
  });
});

describe('content selector', () => {
  it.each<[string, string]>([
    ['/talk?action=run&sessionId=ses_Q', 'ses_Q'],
    ['/talk?action=view&sessionId=ses_Q', 'addTask'],
    ['/talk?action=run', 'addTask'],
  ])('starts from %s as %s, and goes back to the landing page on a site change', async (path, selector) => {
    const wrapper = await mountPage(path);
    expect(wrapper.find('.chat-index').exists()).toBe(selector !== 'addTask');
    if (selector !== 'addTask') expect(wrapper.findComponent({ name: 'modelTalk' }).props('sessionID')).toBe(selector);
    useCompanionStore().remoteId = 'site-1';
    await flushPromises();
    expect(wrapper.find('.chat-input-page').exists()).toBe(true);
  });
});

describe('missed tasks', () => {
  it('are asked for 500 ms after mounting and again on every site change', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await mountPage();
      const checks = () => bed.requests.filter((r) => r.path.endsWith('/scheduler') && r.query.status === 'missed');
      expect(checks()).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(500);
      await vi.waitFor(() => expect(checks()).toHaveLength(1));
      expect(checks()[0]!.query).toEqual({ status: 'missed', directory: '/home/u/work' });
      useCompanionStore().setSiteType('site-1', 'http://127.0.0.1:4096/site');
      await flushPromises();
      await vi.waitFor(() => expect(checks()).toHaveLength(2));
      expect([checks()[1]!.path, checks()[1]!.query]).toEqual(['/site/scheduler', { status: 'missed' }]);
    } finally {
      vi.useRealTimers();
    }
  });
});
