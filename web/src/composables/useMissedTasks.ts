// The runs missed while the client was not running: asked of the selected
// site's engine, offered through the popup queue, then run or acknowledged.
// A task neither run nor acknowledged is offered again at the next start.
import { ref } from 'vue';
import { scheduleApi, type ScheduleBatchResult } from '../api/scheduleApi';
import type { SessionEntry } from '../components/leftMenu/leftMenuRules';
import { $Message } from '../kit/message';
import { useBalanceStore } from '../stores/balance';
import { useCompanionStore } from '../stores/companion';
import { useConfigStore } from '../stores/config';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';
import { prepareTask, type ScheduleTask } from '../stores/schedule';

/** What the handlers use of the left menu (its exposed members). */
export interface MissedTasksLeftMenu {
  getHistoryTaskList(): Promise<void>;
  ensureCompanionExpanded(companionId: string): Promise<void>;
  loadCompanionSessions(companionId: string): Promise<void>;
  handleSelectSession(persona: { id: string }, entry: SessionEntry): Promise<void>;
  companionSessionsMap: Record<string, SessionEntry[]>;
  activeMenu: string;
  activeMenuType: string;
}

export interface MissedTasksModalHandle {
  open(): void;
  close(): void;
}

export interface MissedTasksDeps {
  leftMenu: () => MissedTasksLeftMenu | null;
  modal: () => MissedTasksModalHandle | null;
  /** Shows a conversation that belongs to no persona, under a title. */
  showConversation: (sessionId: string, title: string) => void;
}

const TASK_TITLE = '任务';

export function partialFailureText(failed: ScheduleBatchResult[]): string {
  return `部分任务执行失败：${failed.map((result) => result.error || '未知错误').join('；')}`;
}

export function useMissedTasks(deps: MissedTasksDeps) {
  const companion = useCompanionStore();
  const popups = usePopupQueueStore();
  const tasks = ref<ScheduleTask[]>([]);
  const executeLoading = ref(false);
  const noRemindLoading = ref(false);

  const remoteUrl = (): string | null => (companion.siteType === 'local' ? null : (companion.remoteUrl ?? ''));
  // Locally the configured workspace; a remote site is asked without a folder.
  const folder = (): string | null => (companion.siteType === 'local' ? (useConfigStore().config?.workspace ?? null) : null);

  const listMissed = () => {
    const url = remoteUrl();
    return url === null ? scheduleApi.listMissed(folder()) : scheduleApi.listMissedRemote(url, folder());
  };
  const runMissed = (ids: string[]) => {
    const url = remoteUrl();
    return url === null ? scheduleApi.executeMissed(ids, folder()) : scheduleApi.executeMissedRemote(url, ids, folder());
  };
  const acknowledge = (ids: string[]) => {
    const url = remoteUrl();
    return url === null ? scheduleApi.acknowledgeMissed(ids, folder()) : scheduleApi.acknowledgeMissedRemote(url, ids, folder());
  };

  async function check(): Promise<void> {
    let answer: unknown;
    try {
      answer = await listMissed();
    } catch (error) {
      console.error('检查错过的任务失败:', error);
      return;
    }
    // The line tells what the check found once its answer is handled, dialog or none.
    if (!Array.isArray(answer) || answer.length === 0) {
      console.log('[错过的任务] 无待提示的任务');
      return;
    }
    tasks.value = answer.map(prepareTask);
    console.log(`[错过的任务] ${tasks.value.length} 个待提示`);
    const { id, priority } = POPUPS.missedTasksModal;
    popups.enqueue({
      id,
      priority,
      show: () => {
        const modal = deps.modal();
        if (modal) modal.open();
        else popups.dequeue(id);
      },
    });
  }

  async function openRun(first: ScheduleBatchResult): Promise<void> {
    const left = deps.leftMenu();
    const sessionId = first.sessionId;
    if (!left || !sessionId) return;
    const avatarId = first.session?.avatarId;
    if (!avatarId) {
      left.activeMenu = sessionId;
      left.activeMenuType = 'task';
      deps.showConversation(sessionId, TASK_TITLE);
      return;
    }
    // A persona this site does not know opens nothing.
    if (!companion.getCompanionById(avatarId)) return;
    await left.ensureCompanionExpanded(avatarId);
    await left.loadCompanionSessions(avatarId);
    const name = first.session?.title || TASK_TITLE;
    const listed = left.companionSessionsMap[avatarId]?.find((entry) => entry.id === sessionId);
    const entry = listed ? { ...listed, name } : { id: sessionId, name, directory: '', updatedAt: Date.now(), isEdit: false, avatarId };
    await left.handleSelectSession({ id: avatarId }, entry);
  }

  async function execute(chosen: string[], others: string[]): Promise<void> {
    executeLoading.value = true;
    try {
      if (chosen.length > 0) {
        const results = await runMissed(chosen);
        // The failures are told first and stay until dismissed: opening the run that worked
        // changes the whole view, and a passing toast would go unread beside it.
        const failed = results.filter((result) => !result.success);
        if (failed.length > 0) $Message.error({ content: partialFailureText(failed), duration: 0, closable: true });
        const succeeded = results.filter((result) => result.success);
        if (succeeded.length > 0) {
          await deps.leftMenu()?.getHistoryTaskList();
          await openRun(succeeded[0]!);
          void useBalanceStore().setBalanceInfo();
        }
      }
      if (others.length > 0) await acknowledge(others);
    } catch (error) {
      console.error('执行错过的任务失败:', error);
      $Message.error('执行任务失败');
    } finally {
      executeLoading.value = false;
      deps.modal()?.close();
    }
  }

  async function noRemind(ids: string[]): Promise<void> {
    noRemindLoading.value = true;
    try {
      await acknowledge(ids);
    } catch (error) {
      console.error('确认错过的任务失败:', error);
    } finally {
      noRemindLoading.value = false;
      deps.modal()?.close();
    }
  }

  return { tasks, executeLoading, noRemindLoading, check, execute, noRemind };
}
