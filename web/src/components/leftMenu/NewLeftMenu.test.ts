// The persona sidebar against a scripted engine over the shell's HTTP protocol,
// with the real companion, event and message stores.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import kit, { $Modal } from '../../kit';
import { answerJson, engineBed, type EngineBed, type SeenRequest } from '../../views/talk/engineBed';
import NewLeftMenu from './NewLeftMenu.vue';
import type { SessionEntry } from './leftMenuRules';

interface Persona {
  id: string;
  displayName: string;
  briefIntro?: string;
  default?: boolean;
}
interface Conversation {
  id: string;
  title: string;
  avatarId: string;
  directory?: string;
}

let bed: EngineBed;
let personas: Persona[];
let conversations: Conversation[];
let logs: string[];

enableAutoUnmount(afterEach);

const conversation = (id: string, title: string, avatarId: string, minutesAgo = 1): Conversation & { time: { updated: number } } => ({
  id,
  title,
  avatarId,
  directory: '/w',
  time: { updated: Date.now() - minutesAgo * 60_000 },
});

beforeEach(async () => {
  document.body.innerHTML = '';
  setActivePinia(createPinia());
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(String(args[0])));
  }
  personas = [
    { id: 'default', displayName: 'Tarnwick', default: true },
    { id: 'avt_r', displayName: '研究员', briefIntro: '查资料' },
  ];
  conversations = [];
  bed = await engineBed();
  bed.answers.set('GET /avatar', () => answerJson(personas));
  bed.answers.set('GET /session', (request: SeenRequest) =>
    answerJson(
      conversations.filter(
        (c) => (!request.query.avatarId || c.avatarId === request.query.avatarId) && c.title.includes(request.query.search ?? ''),
      ),
    ),
  );
});

afterEach(() => {
  // A confirmation left open would be taken over by the next test's.
  $Modal.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

type Sidebar = InstanceType<typeof NewLeftMenu>;

async function mountSidebar(): Promise<VueWrapper<Sidebar>> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/talk', name: 'talk', component: { render: () => null } },
      { path: '/setting/channel', name: 'settingChannel', component: { render: () => null } },
    ],
  });
  await router.push('/talk');
  const wrapper = mount(NewLeftMenu, { props: { skipRefreshUser: true }, global: { plugins: [kit, router] }, attachTo: document.body });
  await (wrapper.vm as unknown as Sidebar).whenReady();
  await flushPromises();
  return wrapper as VueWrapper<Sidebar>;
}

const persona = (w: VueWrapper, id: string) => w.get(`[data-companion-id="${id}"]`);
const sessionNames = (w: VueWrapper, id: string) => persona(w, id).findAll('.nlm-session-name').map((n) => n.text());
const bodyText = (selector: string): string[] => [...document.querySelectorAll(selector)].map((e) => e.textContent?.trim() ?? '');

/** Opens a hover menu and chooses an item by its text. */
async function choose(anchor: ReturnType<VueWrapper['get']>, item: string): Promise<void> {
  await anchor.trigger('mouseenter');
  await vi.waitFor(() => expect(bodyText('.vexlo-dropdown-item')).toContain(item));
  const target = [...document.querySelectorAll<HTMLElement>('.vexlo-dropdown-item')].find((e) => e.textContent?.trim() === item);
  target!.click();
  await flushPromises();
}

async function confirmOk(): Promise<void> {
  await vi.waitFor(() => expect(document.querySelector('.vexlo-modal-confirm-footer')).not.toBeNull());
  const buttons = document.querySelectorAll<HTMLButtonElement>('.vexlo-modal-confirm-footer button');
  buttons[buttons.length - 1]!.click();
  await flushPromises();
}

describe('persona sidebar', () => {
  it('shows three conversations of the default persona in full, five of another with "查看更多 (2 条)", and no "删除" for "default"', async () => {
    conversations = [
      ...['一', '二', '三'].map((t, i) => conversation(`ses_d${i}`, `默认${t}`, 'default', i + 1)),
      ...['一', '二', '三', '四', '五'].map((t, i) => conversation(`ses_r${i}`, `研究${t}`, 'avt_r', i + 1)),
    ];
    const wrapper = await mountSidebar();
    expect(sessionNames(wrapper, 'default')).toEqual(['默认一', '默认二', '默认三']);
    expect(persona(wrapper, 'default').find('.nlm-more-line').exists()).toBe(false);
    expect(persona(wrapper, 'default').findAll('.nlm-session-time').map((t) => t.text())).toEqual(['1分钟前', '2分钟前', '3分钟前']);

    await persona(wrapper, 'avt_r').get('.nlm-chevron').trigger('click');
    await flushPromises();
    expect(sessionNames(wrapper, 'avt_r')).toEqual(['研究一', '研究二', '研究三']);
    expect(persona(wrapper, 'avt_r').get('.nlm-more-line').text()).toBe('查看更多 (2 条)');

    await persona(wrapper, 'default').get('.nlm-more').trigger('mouseenter');
    await vi.waitFor(() => expect(bodyText('.vexlo-dropdown-item')).toContain('历史对话'));
    expect(bodyText('.vexlo-dropdown-item')).toEqual(['置顶', '分身详情', '历史对话', '消息渠道配置']);
    await persona(wrapper, 'default').get('.nlm-more').trigger('mouseleave');
    await vi.waitFor(() => expect(document.querySelector('.vexlo-dropdown-item')).toBeNull());
    await choose(persona(wrapper, 'avt_r').get('.nlm-more'), '删除');
    await vi.waitFor(() => expect(bodyText('.vexlo-modal-confirm-body')).toEqual(['删除后，该分身的全部对话记录、记忆数据、消息渠道配置和定时任务将被清除，且不可恢复。确认删除吗？']));
    const red = document.querySelector<HTMLElement>('.vexlo-modal-confirm-body span');
    expect(red?.textContent).toBe('不可恢复');
    expect(red?.style.color.toLowerCase()).toMatch(/#e63a2e|rgb\(230, 58, 46\)/);
  });

  it('moves the ages on once a minute without loading anything again', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date(2025, 5, 1, 12, 0, 30));
    conversations = [conversation('ses_a', '周报', 'default', 1)];
    const wrapper = await mountSidebar();
    const age = () => persona(wrapper, 'default').get('.nlm-session-time').text();
    expect(age()).toBe('1分钟前');
    const listed = bed.requestsTo('GET', '/session').length;
    for (const [minutes, text] of [[14, '15分钟前'], [45, '1小时前'], [23 * 60, '1天前']] as const) {
      vi.advanceTimersByTime(minutes * 60_000);
      await nextTick();
      expect(age()).toBe(text);
    }
    expect(bed.requestsTo('GET', '/session')).toHaveLength(listed);
  });

  it('"新建分身" warns at 20 personas and opens the form below that', async () => {
    personas = [personas[0]!, ...Array.from({ length: 19 }, (_, i) => ({ id: `avt_${i}`, displayName: `分身${i}` }))];
    const wrapper = await mountSidebar();
    await wrapper.get('.nlm-new').trigger('click');
    await flushPromises();
    expect(bodyText('.vexlo-message-content')).toEqual(['分身数量已达上限（20个），请先删除不需要的分身后再试']);
    expect(document.querySelector('.companion-form-modal')).toBeNull();

    bed.answers.set('DELETE /avatar/avt_0', () => answerJson(true));
    await choose(persona(wrapper, 'avt_0').get('.nlm-more'), '删除');
    await confirmOk();
    expect(bed.requestsTo('DELETE', '/avatar/avt_0')).toHaveLength(1);
    await vi.waitFor(() => expect(bodyText('.vexlo-message-content')).toContain('删除成功'));
    await wrapper.get('.nlm-new').trigger('click');
    await flushPromises();
    expect(document.querySelector('.companion-form-modal .vexlo-modal-header')?.textContent).toBe('新建分身');
  });

  it('a rename left blank keeps the old name and still sends it; a refused rename puts the old name back everywhere and says so', async () => {
    conversations = [conversation('ses_1', '周报', 'default')];
    const wrapper = await mountSidebar();
    const rename = async (text: string): Promise<void> => {
      await choose(persona(wrapper, 'default').get('.nlm-session-menu'), '重命名');
      const input = persona(wrapper, 'default').get('.nlm-rename input');
      await input.setValue(text);
      await input.trigger('keydown', { key: 'Enter' });
      await flushPromises();
    };

    await rename('   ');
    expect(sessionNames(wrapper, 'default')).toEqual(['周报']);
    await rename(' 周报 ');
    // Each sent with the conversation's directory, the unchanged name too.
    expect(bed.requestsTo('PATCH', '/session/ses_1').map((r) => ({ body: r.body, directory: r.query.directory }))).toEqual([
      { body: { title: '周报' }, directory: '/w' },
      { body: { title: '周报' }, directory: '/w' },
    ]);
    expect(sessionNames(wrapper, 'default')).toEqual(['周报']);

    bed.answers.set('PATCH /session/ses_1', () => ({ status: 500, body: JSON.stringify({ message: 'store locked' }) }));
    await rename('季度总结');
    await vi.waitFor(() => expect(logs).toContain('重命名会话名称失败'));
    expect(bed.requestsTo('PATCH', '/session/ses_1').at(-1)!.body).toEqual({ title: '季度总结' });
    expect(sessionNames(wrapper, 'default')).toEqual(['周报']);
    expect((wrapper.vm as unknown as { taskList: SessionEntry[] }).taskList.map((e) => e.name)).toEqual(['周报']);
    expect(bodyText('.vexlo-message-content')).toContain('重命名会话名称失败');
  });

  it('deleting a conversation of another persona takes it out of the history list too', async () => {
    conversations = [conversation('ses_d', '默认会话', 'default'), conversation('ses_r', '研究会话', 'avt_r')];
    const wrapper = await mountSidebar();
    await persona(wrapper, 'avt_r').get('.nlm-chevron').trigger('click');
    await flushPromises();
    const vm = wrapper.vm as unknown as { taskList: SessionEntry[]; activeCompanionId: string };
    expect(vm.taskList.map((e) => e.id)).toEqual(['ses_d', 'ses_r']);

    bed.answers.set('DELETE /session/ses_r', () => answerJson(true));
    await choose(persona(wrapper, 'avt_r').get('.nlm-session-menu'), '删除');
    expect(bodyText('.vexlo-modal-confirm-title')).toEqual(['确定删除此会话吗？']);
    await confirmOk();
    expect(bed.requestsTo('DELETE', '/session/ses_r')).toEqual([expect.objectContaining({ query: { directory: '/w' } })]);
    expect(vm.taskList.map((e) => e.id)).toEqual(['ses_d']);
    expect(sessionNames(wrapper, 'avt_r')).toEqual([]);
    expect(persona(wrapper, 'avt_r').get('.nlm-no-sessions').text()).toBe('暂无对话记录');
    expect([vm.activeCompanionId, wrapper.emitted('handleMenuChange')?.at(-1)]).toEqual(['avt_r', ['addTask']]);
  });
});
