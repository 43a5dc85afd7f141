// The scheduled tasks of each site: one list for the local engine and one per
// remote site id, so switching sites never shows another site's tasks. Every
// call goes to the site the operation names (the current one by default).
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { scheduleApi, type ScheduleQuery, type ScheduleRunAnswer, type ScheduleTaskRecord } from '../api/scheduleApi';
import { buildCron, parseCron, type SchedulePlan } from '../utils/cron';
import { useCompanionStore } from './companion';
import { useConfigStore } from './config';

export type SessionMode = 'isolate' | 'reuse';

/** A task as the pages show it. */
export interface ScheduleTask extends ScheduleTaskRecord {
  sessionMode: SessionMode;
  /** Absent when the expression has no plan. */
  plan?: SchedulePlan;
  status: 'active' | 'paused';
}

/** The folder new remote tasks work in. */
export const REMOTE_WORKSPACE = '/workspace';

export function prepareTask(record: ScheduleTaskRecord): ScheduleTask {
  const plan = parseCron(record.schedule);
  return {
    ...record,
    sessionMode: record.sessionMode ?? 'isolate',
    ...(plan ? { plan } : {}),
    status: record.enabled ? 'active' : 'paused',
  };
}

const prepareAll = (records: ScheduleTaskRecord[] | undefined): ScheduleTask[] => (Array.isArray(records) ? records.map(prepareTask) : []);

function answered(record: ScheduleTaskRecord | undefined): ScheduleTaskRecord {
  if (!record || typeof record.id !== 'string') throw new Error('引擎未返回定时任务');
  return record;
}

export const useScheduleStore = defineStore('schedule', () => {
  const localTasks = ref<ScheduleTask[]>([]);
  const remoteTasks = ref<Record<string, ScheduleTask[]>>({});
  const currentSiteType = ref<string>('local');
  const loading = ref(false);

  const listOf = (site: string): ScheduleTask[] => (site === 'local' ? localTasks.value : (remoteTasks.value[site] ?? []));
  function setList(site: string, list: ScheduleTask[]): void {
    if (site === 'local') localTasks.value = list;
    else remoteTasks.value = { ...remoteTasks.value, [site]: list };
  }
  const replaceIn = (site: string, task: ScheduleTask): void => setList(site, listOf(site).map((t) => (t.id === task.id ? task : t)));

  const tasks = computed(() => listOf(currentSiteType.value));

  // A remote site is reached at the URL the site selection holds.
  const siteUrl = (site: string): string | null => (site === 'local' ? null : (useCompanionStore().remoteUrl ?? ''));

  function setSiteType(site: string): void {
    currentSiteType.value = site;
  }

  async function loadTasks(query?: ScheduleQuery, site = currentSiteType.value): Promise<void> {
    loading.value = true;
    try {
      const url = siteUrl(site);
      setList(site, prepareAll(url === null ? await scheduleApi.list(query) : await scheduleApi.listRemote(url, query)));
    } catch (error) {
      console.error('加载定时任务列表失败:', error);
      setList(site, []);
    } finally {
      loading.value = false;
    }
  }

  async function createTask(
    name: string,
    prompt: string,
    plan: SchedulePlan,
    avatarId: string,
    sessionMode: SessionMode,
    site = currentSiteType.value,
  ): Promise<ScheduleTask> {
    try {
      const url = siteUrl(site);
      const body = { name, prompt, schedule: buildCron(plan), avatarId, sessionMode };
      const record =
        url === null
          ? await scheduleApi.create(body, useConfigStore().config?.workspace ?? '')
          : await scheduleApi.createRemote(url, body, REMOTE_WORKSPACE);
      const task = prepareTask(answered(record));
      setList(site, [task, ...listOf(site)]);
      return task;
    } catch (error) {
      console.error('创建定时任务失败:', error);
      throw error;
    }
  }

  async function updateTask(id: string, name: string, prompt: string, plan: SchedulePlan, site = currentSiteType.value): Promise<ScheduleTask> {
    try {
      const url = siteUrl(site);
      const body = { name, prompt, schedule: buildCron(plan) };
      const task = prepareTask(answered(url === null ? await scheduleApi.update(id, body) : await scheduleApi.updateRemote(url, id, body)));
      replaceIn(site, task);
      return task;
    } catch (error) {
      console.error('更新定时任务失败:', error);
      throw error;
    }
  }

  async function deleteTask(id: string, site = currentSiteType.value): Promise<boolean> {
    try {
      const url = siteUrl(site);
      if (url === null) await scheduleApi.remove(id);
      else await scheduleApi.removeRemote(url, id);
      setList(site, listOf(site).filter((t) => t.id !== id));
      return true;
    } catch (error) {
      console.error('删除定时任务失败:', error);
      throw error;
    }
  }

  async function setEnabled(id: string, enabled: boolean, site: string): Promise<ScheduleTask> {
    try {
      const url = siteUrl(site);
      const record = enabled
        ? url === null
          ? await scheduleApi.enable(id)
          : await scheduleApi.enableRemote(url, id)
        : url === null
          ? await scheduleApi.disable(id)
          : await scheduleApi.disableRemote(url, id);
      const task = prepareTask(answered(record));
      replaceIn(site, task);
      return task;
    } catch (error) {
      console.error(enabled ? '启用定时任务失败:' : '禁用定时任务失败:', error);
      throw error;
    }
  }

  const pauseTask = (id: string, site = currentSiteType.value): Promise<ScheduleTask> => setEnabled(id, false, site);
  const resumeTask = (id: string, site = currentSiteType.value): Promise<ScheduleTask> => setEnabled(id, true, site);

  async function runTask(id: string, site = currentSiteType.value): Promise<ScheduleRunAnswer | undefined> {
    try {
      const url = siteUrl(site);
      return url === null ? await scheduleApi.runNow(id) : await scheduleApi.runNowRemote(url, id);
    } catch (error) {
      console.error('运行定时任务失败:', error);
      throw error;
    }
  }

  async function getTask(id: string, site = currentSiteType.value): Promise<ScheduleTask | null> {
    try {
      const url = siteUrl(site);
      return prepareTask(answered(url === null ? await scheduleApi.getOne(id) : await scheduleApi.getOneRemote(url, id)));
    } catch (error) {
      console.error('获取定时任务失败:', error);
      return null;
    }
  }

  async function getTasksBySourceSession(sessionId: string, site = currentSiteType.value): Promise<ScheduleTask[]> {
    try {
      const url = siteUrl(site);
      const query = { sourceSessionId: sessionId };
      return prepareAll(url === null ? await scheduleApi.list(query) : await scheduleApi.listRemote(url, query));
    } catch (error) {
      console.error('按来源会话获取定时任务失败:', error);
      return [];
    }
  }

  return {
    currentSiteType,
    loading,
    tasks,
    setSiteType,
    loadTasks,
    createTask,
    updateTask,
    deleteTask,
    pauseTask,
    resumeTask,
    runTask,
    getTask,
    getTasksBySourceSession,
  };
});
