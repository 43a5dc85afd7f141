// Conversation calls against an engine: the local engine through the engine
// client, a remote site's engine through the cloud client with complete URLs
// (so they carry its token and refresh-and-retry). No state is kept here.
import { apiClient } from './apiClient';
import { httpClient, type QueryParams } from './httpClient';

/** A conversation as the list and create calls return it (the keys the front end reads). */
export interface SessionRecord {
  id: string;
  title: string;
  directory: string;
  taskId?: string;
  avatarId?: string;
  time?: { created?: number; updated?: number };
}

/** An attached file's description on its synthetic text part. */
export interface FileMeta {
  originalPath: string;
  filename: string;
  mime: string;
}

/** One part of a send: the typed text, or a synthetic part naming an attached file. */
export interface SendTextPart {
  type: 'text';
  text: string;
  synthetic?: boolean;
  _fileMeta?: FileMeta;
}

/** Body of a send: the typed text first, then one part per attachment. */
export interface SendMessageBody {
  parts: SendTextPart[];
}

export type PermissionReply = 'once' | 'always' | 'reject';

export interface QuestionReplyBody {
  answers: string[][];
  rejected: false;
}

export interface BatchDeleteBody {
  sessionIds: string[];
}

export interface SlashCommand {
  name: string;
  description: string;
  category: string;
}

export interface SlashCommandList {
  commands: SlashCommand[];
}

export interface SlashCommandResult {
  success: boolean;
  message?: string;
  error?: string;
}

// Ids come from the event stream, remote sites and page input: encoded, a "/",
// "?" or "#" in one cannot change which route is called.
const id = (value: string): string => encodeURIComponent(value);
const inFolder = (directory: string): QueryParams => ({ directory });

function listQuery(search: string, avatarId?: string): QueryParams {
  const params: QueryParams = { all: 'true', search };
  if (avatarId) params.avatarId = avatarId;
  return params;
}

const createBody = (avatarId?: string): Record<string, string> => (avatarId ? { avatarId } : {});

// The complete remote URL is the path; the empty per-call base keeps it as built.
const remoteGet = <T>(base: string, path: string, params?: QueryParams) => httpClient.get<T>(base + path, params, '');
const remotePost = <T>(base: string, path: string, body?: unknown, params?: QueryParams) =>
  httpClient.post<T>(base + path, body, params, '');

export const sessionApi = {
  listLocalSessions(search: string, avatarId?: string) {
    return apiClient.get<SessionRecord[]>('/session', listQuery(search, avatarId));
  },
  listRemoteSessions(baseUrl: string, search: string, avatarId?: string) {
    return remoteGet<SessionRecord[]>(baseUrl, '/session', listQuery(search, avatarId));
  },

  createLocalSessions(directory: string, avatarId?: string) {
    return apiClient.post<SessionRecord>('/session', createBody(avatarId), inFolder(directory));
  },
  createRemoteSessions(baseUrl: string, directory: string, avatarId?: string) {
    return remotePost<SessionRecord>(baseUrl, '/session', createBody(avatarId), inFolder(directory));
  },

  renameLocalSessions(sessionId: string, title: string, directory: string) {
    return apiClient.patch(`/session/${id(sessionId)}`, { title }, inFolder(directory));
  },
  renameRemoteSessions(sessionId: string, title: string, baseUrl: string, directory: string) {
    return httpClient.patch(`${baseUrl}/session/${id(sessionId)}`, { title }, inFolder(directory), '');
  },

  deleteLocalSessions(sessionId: string, directory: string) {
    return apiClient.delete(`/session/${id(sessionId)}`, inFolder(directory));
  },
  deleteRemoteSessions(sessionId: string, baseUrl: string, directory: string) {
    return httpClient.delete(`${baseUrl}/session/${id(sessionId)}`, inFolder(directory), '');
  },

  batchDeleteLocalSessions(body: BatchDeleteBody) {
    return apiClient.post('/session/batch-delete', body);
  },
  batchDeleteRemoteSessions(body: BatchDeleteBody, baseUrl: string) {
    return remotePost(baseUrl, '/session/batch-delete', body);
  },

  getLocalMessages(sessionId: string) {
    return apiClient.get<unknown[]>(`/session/${id(sessionId)}/message`);
  },
  getRemoteMessages(baseUrl: string, sessionId: string) {
    return remoteGet<unknown[]>(baseUrl, `/session/${id(sessionId)}/message`);
  },

  sendMessage(sessionId: string, body: SendMessageBody, directory: string) {
    return apiClient.post(`/session/${id(sessionId)}/message`, body, inFolder(directory));
  },
  /** Resolves with nothing once the status is known; the answer's body is not read. */
  async sendRemoteMessage(sessionId: string, body: SendMessageBody, directory: string, baseUrl: string): Promise<void> {
    await httpClient.request(`${baseUrl}/session/${id(sessionId)}/message`, {
      method: 'POST',
      body,
      params: inFolder(directory),
      baseURL: '',
      // A response type the client does not decode: it resolves without touching the body.
      responseType: 'none',
    });
  },

  pauseLocalSessions(sessionId: string, directory: string) {
    return apiClient.post(`/session/${id(sessionId)}/abort`, undefined, inFolder(directory));
  },
  pauseRemoteSessions(sessionId: string, baseUrl: string, directory: string) {
    return remotePost(baseUrl, `/session/${id(sessionId)}/abort`, undefined, inFolder(directory));
  },

  localReply(requestId: string, reply: PermissionReply, directory: string) {
    return apiClient.post(`/permission/${id(requestId)}/reply`, { reply }, inFolder(directory));
  },
  remoteReply(baseUrl: string, requestId: string, reply: PermissionReply, directory: string) {
    return remotePost(baseUrl, `/permission/${id(requestId)}/reply`, { reply }, inFolder(directory));
  },

  localQuestionReply(requestId: string, body: QuestionReplyBody, directory: string) {
    return apiClient.post(`/question/${id(requestId)}/reply`, body, inFolder(directory));
  },
  remoteQuestionReply(baseUrl: string, requestId: string, body: QuestionReplyBody, directory: string) {
    return remotePost(baseUrl, `/question/${id(requestId)}/reply`, body, inFolder(directory));
  },

  localQuestionReject(requestId: string, directory: string) {
    return apiClient.post(`/question/${id(requestId)}/reject`, undefined, inFolder(directory));
  },
  remoteQuestionReject(baseUrl: string, requestId: string, directory: string) {
    return remotePost(baseUrl, `/question/${id(requestId)}/reject`, {}, inFolder(directory));
  },

  listSlashCommands() {
    return apiClient.get<SlashCommandList>('/slash/list');
  },
  listRemoteSlashCommands(baseUrl: string) {
    return remoteGet<SlashCommandList>(baseUrl, '/slash/list');
  },

  executeSlashCommand(input: string, sessionId: string, directory: string) {
    return apiClient.post<SlashCommandResult>('/slash/execute', { input, sessionID: sessionId, directory });
  },
  executeRemoteSlashCommand(baseUrl: string, input: string, sessionId: string, directory: string) {
    return remotePost<SlashCommandResult>(baseUrl, '/slash/execute', { input, sessionID: sessionId, directory });
  },
};
