// The missed-task check and its handlers against a scripted engine, with a fake
// left menu and dialog; the dialog itself is the real one where its queue entry matters.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionEntry } from '../components/leftMenu/leftMenuRules';
import MissedTasksModal from '../components/schedule/MissedTasksModal.vue';
import kit from '../kit';
import { useCompanionStore } from '../stores/companion';
import { usePopupQueueStore } from '../stores/popupQueue';
import { answerJson, engineBed, type EngineBed } from '../views/talk/engineBed';
import { useMissedTasks, type MissedTasksLeftMenu } from './useMissedTasks';

let bed: EngineBed;
let logs: unknown[][];

enableAutoUnmount(afterEach);

beforeEach(async () => {
  document.body.innerHTML = '';
  setActivePinia(createPinia());
  logs = [];
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args));
  bed = await engineBed();
  bed.answers.set('GET /avatar', () => answerJson([{ id: 'default', displayName: 'Tarnwick', default: true }]));
  await useCompanionStore().loadCompanions();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  bed.mock.uninstall();
});

function fakeLeftMenu() {
  const calls: unknown[][] = [];
  const menu: MissedTasksLeftMenu = {
    companionSessionsMap: {},
    activeMenu: 'addTask',
    activeMenuType: '',
    getHistoryTaskList: async () => void calls.push(['history']),
    ensureCompanionExpanded: async (id) => void calls.push(['expand', id]),
    loadCompanionSessions: async (id) => {
      calls.push(['load', id]);
      menu.companionSessionsMap = { ...menu.companionSessionsMap, [id]: [{ id: 'ses_1', name: '旧名', directory: '/w', updatedAt: 1, isEdit: false }] };
    },
    handleSelectSession: async (persona, entry: SessionEntry) => void calls.push(['select', persona.id, entry.id, entry.name]),
  };
  return { menu, calls };
}

function setup() {
  const left = fakeLeftMenu();
  const modal = { open: vi.fn(), close: vi.fn() };
  const shown: unknown[][] = [];
  const missed = useMissedTasks({ leftMenu: () => left.menu, modal: () => modal, showConversation: (id, title) => void shown.push([id, title]) });
  return { left, modal, shown, missed };
}

const toasts = () => [...document.querySelectorAll('.vexlo-message-content')].map((e) => e.textContent);
const batchBodies = (path: string) => bed.requestsTo('POST', path).map((r) => (r.body as { taskIds: string[] }).taskIds);

type Result = { success: boolean; sessionId?: string; session?: { avatarId?: string; title?: string }; error?: string };
// [case, checked, unchecked, batch answer (null: the call fails), left-menu calls, shown, toast]
type Case = [string, string[], string[], Result[] | null, unknown[][], unknown[][], string[]];
const cases: Case[] = [
  [
    'two of three checked, persona known',
    ['a', 'b'],
    ['c'],
    [{ success: true, sessionId: 'ses_1', session: { avatarId: 'default', title: '晨报' } }, { success: true, sessionId: 'ses_2' }],
    [['history'], ['expand', 'default'], ['load', 'default'], ['select', 'default', 'ses_1', '晨报']],
    [],
    [],
  ],
  ['persona absent', ['a'], [], [{ success: true, sessionId: 'ses_1' }], [['history']], [['ses_1', '任务']], []],
  ['persona unknown', ['a'], [], [{ success: true, sessionId: 'ses_1', session: { avatarId: 'avt_gone' } }], [['history']], [], []],
  [
    'a partial failure, with and without an error',
    ['a', 'b', 'c'],
    [],
    [{ success: true, sessionId: 'ses_1', session: { avatarId: 'default' } }, { success: false, error: '模型不可用' }, { success: false }],
    [['history'], ['expand', 'default'], ['load', 'default'], ['select', 'default', 'ses_1', '任务']],
    [],
    ['部分任务执行失败：模型不可用；未知错误'],
  ],
  ['the batch call failing', ['a'], ['b'], null, [], [], ['执行任务失败']],
];

describe('missed tasks', () => {
  it.each(cases)('execute: %s', async (_name, checked, unchecked, answer, menuCalls, shown, toast) => {
    bed.answers.set('POST /scheduler/execute', () =>
      answer ? answerJson({ results: answer }) : { status: 500, headers: [['content-type', 'application/json']], body: '{"message":"坏了"}' },
    );
    const run = setup();
    await run.missed.execute(checked, unchecked);
    await flushPromises();
    expect(batchBodies('/scheduler/execute')).toEqual([checked]);
    // Unchecked ids are acknowledged after a batch run that went through.
    expect(batchBodies('/scheduler/acknowledge')).toEqual(answer && unchecked.length > 0 ? [unchecked] : []);
    expect(run.left.calls).toEqual(menuCalls);
    expect(run.shown).toEqual(shown);
    expect(toasts()).toEqual(toast);
    if (answer?.some((r) => r.success)) await vi.waitFor(() => expect(bed.requestsTo('GET', '/desktop/manager/credits/exp-credit')).toHaveLength(1));
    if (!answer) expect(logs.some((args) => args[0] === '执行错过的任务失败:')).toBe(true);
    expect(run.modal.close).toHaveBeenCalledTimes(1);
    expect(run.missed.executeLoading.value).toBe(false);
  });

  it('noRemind acknowledges every id, also logs a failure, and closes the dialog', async () => {
    const run = setup();
    await run.missed.noRemind(['a', 'b', 'c']);
    expect(batchBodies('/scheduler/acknowledge')).toEqual([['a', 'b', 'c']]);
    bed.answers.set('POST /scheduler/acknowledge', () => ({ status: 500, headers: [], body: '' }));
    await run.missed.noRemind(['a']);
    expect(logs.some((args) => args[0] === '确认错过的任务失败:')).toBe(true);
    expect(run.modal.close).toHaveBeenCalledTimes(2);
  });

  it('queues the dialog only for missed runs, asks with the workspace, and the dialog leaves the queue on close', async () => {
    const popups = usePopupQueueStore();
    const run = setup();
    bed.answers.set('GET /scheduler', () => answerJson([]));
    await run.missed.check();
    expect(popups.isInQueue('missed-tasks-modal')).toBe(false);
    expect(bed.requestsTo('GET', '/scheduler')[0]!.query).toEqual({ status: 'missed', directory: '/home/u/work' });
    expect(logs).toContainEqual(['[错过的任务] 无待提示的任务']);

    bed.answers.set('GET /scheduler', () => answerJson([{ id: 'a', name: '晨报', schedule: '0 9 * * *', enabled: true }]));
    const dialog = mount(MissedTasksModal, { props: { tasks: [] }, global: { plugins: [kit] }, attachTo: document.body });
    const real = useMissedTasks({
      leftMenu: () => null,
      modal: () => dialog.vm as unknown as { open(): void; close(): void },
      showConversation: () => undefined,
    });
    await real.check();
    expect(logs).toContainEqual(['[错过的任务] 1 个待提示']);
    await dialog.setProps({ tasks: real.tasks.value });
    await flushPromises();
    expect(popups.currentActiveId).toBe('missed-tasks-modal');
    expect(document.querySelector('.missed-tasks-modal .mt-count')?.textContent).toBe('在你离开期间，有以下 1 个定时任务未能执行');
    (dialog.vm as unknown as { close(): void }).close();
    expect(popups.isInQueue('missed-tasks-modal')).toBe(false);

    // Without a dialog to show, the entry goes again.
    const orphan = useMissedTasks({ leftMenu: () => null, modal: () => null, showConversation: () => undefined });
    await orphan.check();
    expect(popups.isInQueue('missed-tasks-modal')).toBe(false);
  });

  it('asks a remote site without a folder', async () => {
    useCompanionStore().setSiteType('site-1', 'http://127.0.0.1:4096/site');
    const run = setup();
    await run.missed.check();
    expect(bed.requestsTo('GET', '/site/scheduler')[0]!.query).toEqual({ status: 'missed' });
  });
});
