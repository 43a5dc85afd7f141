// The scheduled tasks of the conversation on screen: those it created, else the
// task its runs belong to, with the actions of their cards.
import { ref, watch } from 'vue';
import { confirmDelete, SESSION_DELETE_TEXT } from '../../../components/leftMenu/confirmDelete';
import { useScheduleStore, type ScheduleTask } from '../../../stores/schedule';

const DELETE_WIDTH = 400;

export interface SessionTasksOptions {
  sessionId: () => string;
  taskId: () => string | undefined;
  siteType: () => string;
  /** A run answered in another conversation than the one shown. */
  openRun: (sessionId: string, title: string) => void;
}

export function useSessionTasks(options: SessionTasksOptions) {
  const schedule = useScheduleStore();
  const tasks = ref<ScheduleTask[]>([]);
  const running = ref<Set<string>>(new Set());
  const formOpen = ref(false);
  const editing = ref<ScheduleTask | null>(null);
  let loadCount = 0;

  async function reload(): Promise<void> {
    const sessionId = options.sessionId();
    const site = options.siteType();
    const mine = ++loadCount;
    if (!sessionId) {
      tasks.value = [];
      return;
    }
    let found = await schedule.getTasksBySourceSession(sessionId, site);
    const taskId = options.taskId();
    if (found.length === 0 && taskId) {
      try {
        const one = await schedule.getTask(taskId, site);
        found = one ? [one] : [];
      } catch (error) {
        console.error('获取任务详情失败:', error);
        found = [];
      }
    }
    // A later load (another conversation) wins.
    if (mine === loadCount) tasks.value = found;
  }

  watch([options.sessionId, options.taskId, options.siteType], () => void reload(), { immediate: true });

  function setRunning(id: string, on: boolean): void {
    const next = new Set(running.value);
    if (on) next.add(id);
    else next.delete(id);
    running.value = next;
  }

  async function run(task: ScheduleTask): Promise<void> {
    setRunning(task.id, true);
    try {
      const answer = await schedule.runTask(task.id, options.siteType());
      if (answer?.sessionId && answer.sessionId !== options.sessionId()) options.openRun(answer.sessionId, task.name);
    } catch {
      // Logged by the store.
    } finally {
      setRunning(task.id, false);
    }
  }

  async function pause(id: string): Promise<void> {
    try {
      await schedule.pauseTask(id, options.siteType());
    } catch {
      // Logged by the store.
    }
    await reload();
  }

  async function resume(id: string): Promise<void> {
    try {
      await schedule.resumeTask(id, options.siteType());
    } catch {
      // Logged by the store.
    }
    await reload();
  }

  function edit(task: ScheduleTask): void {
    editing.value = task;
    formOpen.value = true;
  }

  function remove(id: string): void {
    confirmDelete(
      '确定删除此定时任务吗？',
      SESSION_DELETE_TEXT,
      async () => {
        await schedule.deleteTask(id, options.siteType());
        await reload();
      },
      '删除定时任务失败',
      DELETE_WIDTH,
    );
  }

  return { tasks, running, formOpen, editing, reload, run, pause, resume, edit, remove };
}
