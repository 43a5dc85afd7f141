// Scheduler calls against an engine: the local engine through the engine
// client, a remote site's engine through the cloud client with complete URLs
// (so they carry its token and service version). No state is kept here.
import { apiClient } from './apiClient';
import { httpClient, type QueryParams } from './httpClient';

/** One run of a task. */
export interface ScheduleRun {
  id: string;
  sessionId: string;
  startTime: string | number;
}

/** A task as the engine keeps it (the keys the front end reads). */
export interface ScheduleTaskRecord {
  id: string;
  name: string;
  prompt: string;
  schedule: string;
  enabled: boolean;
  sessionMode?: 'isolate' | 'reuse';
  avatarId?: string;
  avatarDisplayName?: string;
  sessionId?: string;
  sourceSessionId?: string;
  directory?: string;
  history?: ScheduleRun[];
  delivery?: { target?: { channel?: string } } | null;
}

export interface ScheduleCreateBody {
  name: string;
  prompt: string;
  schedule: string;
  avatarId: string;
  sessionMode: 'isolate' | 'reuse';
}

export interface ScheduleUpdateBody {
  name: string;
  prompt: string;
  schedule: string;
}

/** Filters of the list; absent and empty values are not sent. */
export interface ScheduleQuery {
  name?: string | null;
  status?: string | null;
  directory?: string | null;
  sourceSessionId?: string | null;
}

/** One entry of a batch run or acknowledgement. */
export interface ScheduleBatchResult {
  taskId?: string;
  success: boolean;
  sessionId?: string;
  session?: { avatarId?: string; title?: string };
  error?: string;
}

export interface ScheduleRunAnswer {
  sessionId?: string;
}

type QueryInput = Record<string, string | number | boolean | null | undefined>;

/** The entries with a value other than absent or the empty text, as texts; none when nothing is left. */
export function cleanQuery(query: QueryInput | undefined): QueryParams | undefined {
  const kept: QueryParams = {};
  for (const [key, value] of Object.entries(query ?? {})) {
    if (value === undefined || value === null || value === '') continue;
    kept[key] = String(value);
  }
  return Object.keys(kept).length > 0 ? kept : undefined;
}

// Ids come from the engine or a remote site: encoded, a "/", "?" or "#" in one cannot change the route.
const taskPath = (id: string, action = ''): string => `/scheduler/${encodeURIComponent(id)}${action}`;
const inFolder = (directory?: string | null): QueryParams | undefined => cleanQuery({ directory });
const missedQuery = (directory?: string | null): QueryParams | undefined => cleanQuery({ status: 'missed', directory });
const resultsOf = (answer: { results?: ScheduleBatchResult[] } | undefined): ScheduleBatchResult[] =>
  Array.isArray(answer?.results) ? answer.results : [];

type Batch = { results?: ScheduleBatchResult[] };

export const scheduleApi = {
  list: (query?: ScheduleQuery) => apiClient.get<ScheduleTaskRecord[]>('/scheduler', cleanQuery({ ...query })),
  create: (body: ScheduleCreateBody, directory?: string | null) => apiClient.post<ScheduleTaskRecord>('/scheduler', body, inFolder(directory)),
  update: (id: string, body: ScheduleUpdateBody) => apiClient.patch<ScheduleTaskRecord>(taskPath(id), body),
  remove: (id: string) => apiClient.delete(taskPath(id)),
  enable: (id: string) => apiClient.post<ScheduleTaskRecord>(taskPath(id, '/enable')),
  disable: (id: string) => apiClient.post<ScheduleTaskRecord>(taskPath(id, '/disable')),
  runNow: (id: string) => apiClient.post<ScheduleRunAnswer>(taskPath(id, '/run')),
  getOne: (id: string) => apiClient.get<ScheduleTaskRecord>(taskPath(id)),
  listMissed: (directory?: string | null) => apiClient.get<ScheduleTaskRecord[]>('/scheduler', missedQuery(directory)),
  executeMissed: async (taskIds: string[], directory?: string | null) =>
    resultsOf(await apiClient.post<Batch>('/scheduler/execute', { taskIds }, inFolder(directory))),
  acknowledgeMissed: async (taskIds: string[], directory?: string | null) =>
    resultsOf(await apiClient.post<Batch>('/scheduler/acknowledge', { taskIds }, inFolder(directory))),

  // The complete remote URL is the path; the empty per-call base keeps it as built.
  listRemote: (site: string, query?: ScheduleQuery) => httpClient.get<ScheduleTaskRecord[]>(`${site}/scheduler`, cleanQuery({ ...query }), ''),
  createRemote: (site: string, body: ScheduleCreateBody, directory?: string | null) =>
    httpClient.post<ScheduleTaskRecord>(`${site}/scheduler`, body, inFolder(directory), ''),
  updateRemote: (site: string, id: string, body: ScheduleUpdateBody) => httpClient.patch<ScheduleTaskRecord>(site + taskPath(id), body, undefined, ''),
  removeRemote: (site: string, id: string) => httpClient.delete(site + taskPath(id), undefined, ''),
  enableRemote: (site: string, id: string) => httpClient.post<ScheduleTaskRecord>(site + taskPath(id, '/enable'), undefined, undefined, ''),
  disableRemote: (site: string, id: string) => httpClient.post<ScheduleTaskRecord>(site + taskPath(id, '/disable'), undefined, undefined, ''),
  runNowRemote: (site: string, id: string) => httpClient.post<ScheduleRunAnswer>(site + taskPath(id, '/run'), undefined, undefined, ''),
  getOneRemote: (site: string, id: string) => httpClient.get<ScheduleTaskRecord>(site + taskPath(id), undefined, ''),
  listMissedRemote: (site: string, directory?: string | null) =>
    httpClient.get<ScheduleTaskRecord[]>(`${site}/scheduler`, missedQuery(directory), ''),
  executeMissedRemote: async (site: string, taskIds: string[], directory?: string | null) =>
    resultsOf(await httpClient.post<Batch>(`${site}/scheduler/execute`, { taskIds }, inFolder(directory), '')),
  acknowledgeMissedRemote: async (site: string, taskIds: string[], directory?: string | null) =>
    resultsOf(await httpClient.post<Batch>(`${site}/scheduler/acknowledge`, { taskIds }, inFolder(directory), '')),
};
