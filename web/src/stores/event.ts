// The engine's event stream: one long-lived GET that reports everything happening
// in the conversations. The store holds the connection, applies each event to the
// conversation state (its own maps and the message store) and forwards events to
// the page parts that registered callbacks. It never reconnects by itself.
import { defineStore } from 'pinia';
import { ref, watch } from 'vue';
import { handleSessionError } from '../api/handleSessionError';
import { createSseParser, decodeEngineEvent, SseLineTooLongError } from '../api/sse';
import { http, notification } from '../ipc';
import { APP_VERSION } from '../settings';
import { errorText } from '../utils/errors';
import { useAuthStore } from './auth';
import { useCompanionStore } from './companion';
import { useConfigStore } from './config';
import { useMessageStore, type MessageInfo, type MessagePart } from './message';

type Props = Record<string, unknown>;

/** A request the engine asks the user about (permission, question, security check). */
export interface PendingRequest {
  id: string;
  sessionID: string;
  [key: string]: unknown;
}

export type EventCallback = (properties: Props) => void;
export type SessionIdCallback = (sessionId: string) => void;
export type SessionStatusCallback = (sessionId: string, status: string) => void;

const isRecord = (value: unknown): value is Props => value !== null && typeof value === 'object' && !Array.isArray(value);
const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';

const SIDE_PANEL_TOOLS = new Set(['tab_file', 'tab_browser']);

function isAbort(error: unknown, controller: AbortController): boolean {
  return controller.signal.aborted || (error instanceof DOMException && error.name === 'AbortError');
}

export const useEventStore = defineStore('event', () => {
  const auth = useAuthStore();
  const config = useConfigStore();
  const companion = useCompanionStore();
  const messages = useMessageStore();
  // The part and message writes of the stream, called tens of thousands of times in a
  // long run, without the per-call bookkeeping of a store action.
  const writes = messages.streamWrites;

  const connected = ref(false);
  const isConnecting = ref(false);
  let current: AbortController | null = null;
  let lastUrl: string | null = null;
  let connectionCount = 0;

  const sessionStatus = ref<Record<string, string>>({});
  const todos = ref<Record<string, unknown[]>>({});
  const sessionParentMap = ref<Record<string, string>>({});
  const sessionTitles = ref<Record<string, string>>({});

  // ----- callback slots: one function each; only their own setters empty them ----------------
  let onMessage: EventCallback | null = null;
  let onSession: EventCallback | null = null;
  let onSessionCreated: EventCallback | null = null;
  let onSidePanelTool: EventCallback | null = null;
  let onSessionIdle: SessionIdCallback | null = null;
  let onSessionStatus: SessionStatusCallback | null = null;
  let ask: EventCallback | null = null;
  let question: EventCallback | null = null;
  let onPermissionReplied: EventCallback | null = null;
  let onQuestionResolved: EventCallback | null = null;
  let securityCheck: EventCallback | null = null;
  let onSecurityCheckResolved: EventCallback | null = null;

  const setOnMessageCallback = (fn: EventCallback | null) => void (onMessage = fn);
  const setOnSessionCallback = (fn: EventCallback | null) => void (onSession = fn);
  const setOnSessionCreatedCallback = (fn: EventCallback | null) => void (onSessionCreated = fn);
  const setOnSidePanelToolCallback = (fn: EventCallback | null) => void (onSidePanelTool = fn);
  const setOnSessionIdleCallback = (fn: SessionIdCallback | null) => void (onSessionIdle = fn);
  const setOnSessionStatusCallback = (fn: SessionStatusCallback | null) => void (onSessionStatus = fn);
  const setAskCallback = (fn: EventCallback | null) => void (ask = fn);
  const setQuestionCallback = (fn: EventCallback | null) => void (question = fn);
  const setOnPermissionRepliedCallback = (fn: EventCallback | null) => void (onPermissionReplied = fn);
  const setOnQuestionResolvedCallback = (fn: EventCallback | null) => void (onQuestionResolved = fn);
  const setSecurityCheckCallback = (fn: EventCallback | null) => void (securityCheck = fn);
  const setOnSecurityCheckResolvedCallback = (fn: EventCallback | null) => void (onSecurityCheckResolved = fn);

  // ----- pending requests, filed under the parent conversation when it is known --------------
  function pendingList() {
    const lists = ref<Record<string, PendingRequest[]>>({});
    const keyOf = (sessionId: string): string => sessionParentMap.value[sessionId] ?? sessionId;
    return {
      add(sessionId: string, request: PendingRequest): void {
        const key = keyOf(sessionId);
        lists.value[key] = [...(lists.value[key] ?? []), request];
      },
      get(sessionId: string): PendingRequest[] {
        return lists.value[sessionId] ?? [];
      },
      clear(sessionId: string): void {
        lists.value[sessionId] = [];
      },
      remove(sessionId: string, requestId: string): void {
        const parent = sessionParentMap.value[sessionId];
        for (const key of parent === undefined ? [sessionId] : [sessionId, parent]) {
          const list = lists.value[key] ?? [];
          const at = list.findIndex((request) => request.id === requestId);
          if (at >= 0) {
            lists.value[key] = [...list.slice(0, at), ...list.slice(at + 1)];
            return;
          }
        }
      },
    };
  }
  const asks = pendingList();
  const questions = pendingList();
  const securityChecks = pendingList();

  // ----- queries ---------------------------------------------------------------------------
  const getSessionStatus = (sessionId: string): string => sessionStatus.value[sessionId] ?? '';
  const getSessionTodos = (sessionId: string): unknown[] => todos.value[sessionId] ?? [];
  const isChildSession = (child: string, parent: string): boolean => sessionParentMap.value[child] === parent;

  // ----- completion notification -----------------------------------------------------------
  let permission: Promise<boolean> | null = null;
  // Without a notification service every note fails alike: the failure is logged when it first
  // appears or changes, not with every finished task.
  let notificationFailureSaid = false;

  async function determinePermission(): Promise<boolean> {
    try {
      const page = typeof Notification === 'undefined' ? undefined : Notification;
      if (page && page.permission !== 'default') return page.permission === 'granted';
      if (await notification.isPermissionGranted()) return true;
      return (await notification.requestPermission()) === 'granted';
    } catch (error) {
      console.error('[notification] 权限请求失败:', error);
      return false;
    }
  }

  async function notifyCompletion(title: string): Promise<void> {
    // Asked once per page; the answer stands for the page's life.
    permission ??= determinePermission();
    if (!(await permission)) {
      console.warn('[notification] 通知权限未授予');
      return;
    }
    try {
      await notification.sendNotification({ title: '', body: `任务【${title}】已处理完成` });
    } catch (error) {
      // A desktop without a notification service (a bare X server) fails every time: said once, as
      // a warning of one line, and then no more for this page.
      if (notificationFailureSaid) return;
      notificationFailureSaid = true;
      console.warn(`[notification] 无法显示桌面通知，之后不再提示: ${errorText(error)}`);
    }
  }

  // ----- dispatch --------------------------------------------------------------------------
  function forgetSession(sessionId: string): void {
    messages.clearSession(sessionId);
    messages.clearSessionUrl(sessionId);
    delete sessionStatus.value[sessionId];
    delete todos.value[sessionId];
    delete sessionParentMap.value[sessionId];
    delete sessionTitles.value[sessionId];
  }

  async function sessionError(p: Props): Promise<void> {
    const error = p.error;
    const sessionId = String(p.sessionID);
    const display = handleSessionError(error);
    const now = Date.now();
    // No message has this id, so the message store drops it; the failed answer
    // itself shows its error from the message record.
    messages.handlePartUpdated({
      id: `error-${now}`,
      messageID: `msg-error-${now}`,
      sessionID: sessionId,
      type: 'text',
      text: display.message,
      link: display.link,
    });
    const data = isRecord(error) ? error.data : undefined;
    const statusCode = isRecord(data) ? data.statusCode : isRecord(error) ? error.statusCode : undefined;
    if (statusCode !== 401) return;
    console.log('[SSE] 检测到认证错误，尝试刷新Token');
    if (auth.isRefreshing) return;
    try {
      await auth.doRefreshToken();
    } catch (failure) {
      console.warn('[SSE] Token刷新失败', failure);
    }
    if (!auth.token) await auth.enterLoginState(error, { redirect: true });
  }

  /** Applies one event; answers a promise only for the kinds whose handling waits (a session error). */
  function dispatch(type: string, p: Props): Promise<void> | undefined {
    const info = isRecord(p.info) ? p.info : undefined;
    switch (type) {
      case 'session.created':
        if (info && present(info.id) && typeof info.title === 'string') sessionTitles.value[String(info.id)] = info.title;
        onSessionCreated?.(p);
        return;
      case 'session.updated':
        if (info && present(info.id)) {
          const id = String(info.id);
          if (present(info.parentID)) sessionParentMap.value[id] = String(info.parentID);
          else delete sessionParentMap.value[id];
          if (typeof info.title === 'string') sessionTitles.value[id] = info.title;
        }
        if (info) onSession?.(info);
        return;
      case 'session.error':
        if (present(p.error) && present(p.sessionID)) return sessionError(p);
        return;
      case 'session.deleted':
        if (info && present(info.id)) forgetSession(String(info.id));
        return;
      case 'session.status':
        if (present(p.sessionID) && present(p.status)) {
          const raw = isRecord(p.status) ? p.status.type : undefined;
          const status = typeof raw === 'string' ? raw : 'idle';
          const id = String(p.sessionID);
          sessionStatus.value[id] = status;
          onSessionStatus?.(id, status);
        }
        return;
      case 'session.idle':
        if (present(p.sessionID)) {
          const id = String(p.sessionID);
          sessionStatus.value[id] = 'idle';
          void notifyCompletion(sessionTitles.value[id] ?? '');
          onSessionIdle?.(id);
        }
        return;
      case 'message.updated':
        if (info) writes.messageUpdated(info as MessageInfo);
        onMessage?.(p);
        return;
      case 'message.removed':
        if (present(p.sessionID) && present(p.messageID)) messages.removeMessage(String(p.sessionID), String(p.messageID));
        return;
      case 'message.part.updated': {
        const part = isRecord(p.part) ? p.part : undefined;
        if (part) writes.partUpdated(part as MessagePart);
        onMessage?.(p);
        if (part && part.type === 'tool' && typeof part.tool === 'string' && SIDE_PANEL_TOOLS.has(part.tool)) {
          onSidePanelTool?.(p);
        }
        return;
      }
      case 'message.part.removed':
        if (present(p.messageID) && present(p.partID)) messages.removePart(String(p.messageID), String(p.partID));
        return;
      case 'todo.updated':
        if (present(p.sessionID) && Array.isArray(p.todos)) todos.value[String(p.sessionID)] = p.todos;
        return;
      case 'permission.asked':
        if (present(p.id) && present(p.sessionID)) asks.add(String(p.sessionID), p as PendingRequest);
        if (present(p.id)) ask?.(p);
        return;
      case 'permission.replied':
        if (present(p.requestID)) onPermissionReplied?.(p);
        return;
      case 'question.asked':
        if (present(p.id) && present(p.sessionID)) questions.add(String(p.sessionID), p as PendingRequest);
        if (present(p.id)) question?.(p);
        return;
      case 'question.replied':
      case 'question.rejected':
        if (present(p.requestID)) onQuestionResolved?.(p);
        return;
      case 'security.risk_detected':
        if (present(p.id) && present(p.sessionID)) securityChecks.add(String(p.sessionID), p as PendingRequest);
        if (present(p.id)) securityCheck?.(p);
        return;
      case 'security.risk_resolved':
        if (present(p.requestID)) onSecurityCheckResolved?.(p);
        return;
      case 'server.connected':
        console.log('Server connected event');
        return;
      case 'server.heartbeat':
        return;
      default:
        console.log('Unknown event type:', type);
    }
  }

  const failed = (error: unknown, data: string): void => console.error('❌ Error parsing SSE event:', error, data);

  /** Applies one data text; a promise only when its handling waits. */
  function apply(data: string): Promise<void> | undefined {
    try {
      const event = decodeEngineEvent(data);
      return dispatch(event.type, event.properties)?.catch((error: unknown) => failed(error, data));
    } catch (error) {
      failed(error, data);
      return undefined;
    }
  }

  // ----- connection ------------------------------------------------------------------------
  function streamHeaders(): Record<string, string> {
    const headers: Record<string, string> = { Accept: 'text/event-stream', 'service-version': APP_VERSION };
    const token = auth.token || config.config?.token;
    if (token) headers.Authorization = `Bearer ${token}`;
    if (companion.siteType === 'local') {
      const deviceId = config.config?.deviceId;
      if (deviceId) headers['device-id'] = deviceId;
    } else {
      headers['sandbox-id'] = companion.siteType;
    }
    return headers;
  }

  /**
   * Opens the stream at `baseUrl` + "/global/event" unless one is open or opening.
   * The promise settles when this connection ends (body end, failure or abort).
   */
  async function connect(baseUrl: string): Promise<void> {
    if (connected.value || isConnecting.value) return;
    lastUrl = baseUrl;
    const mine = ++connectionCount;
    isConnecting.value = true;
    const controller = new AbortController();
    current = controller;
    let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
    try {
      const response = await http.fetch(`${baseUrl}/global/event`, {
        method: 'GET',
        headers: streamHeaders(),
        signal: controller.signal,
      });
      if (!response.ok) throw new Error(`HTTP error! status: ${response.status}`);
      connected.value = true;
      console.log('SSE 连接已建立');
      if (!response.body) throw new Error('No response body');
      const bodyReader = response.body.getReader();
      reader = bodyReader;
      controller.signal.addEventListener('abort', () => void bodyReader.cancel('Aborted by user').catch(() => undefined), {
        once: true,
      });

      const decoder = new TextDecoder('utf-8');
      const ready: string[] = [];
      const parser = createSseParser((data) => ready.push(data));
      while (!controller.signal.aborted) {
        const { done, value } = await bodyReader.read();
        if (done) {
          console.log('SSE 连接关闭');
          break;
        }
        let broken: unknown = null;
        try {
          parser.push(decoder.decode(value, { stream: true }));
        } catch (error) {
          broken = error;
        }
        // One at a time, in order: a handler that waits holds up the rest of the chunk. The
        // others run back to back, with no turn of the microtask queue between two events.
        for (const data of ready.splice(0)) {
          if (controller.signal.aborted) break;
          const waiting = apply(data);
          if (waiting) await waiting;
        }
        // The events completed before a broken line still count; then the stream ends.
        if (broken !== null) throw broken;
      }
    } catch (error) {
      if (!isAbort(error, controller)) console.error('SSE 连接异常：', error);
      // A line past the parser's limit breaks the stream: the body is not read any further.
      if (error instanceof SseLineTooLongError) void reader?.cancel(error.message).catch(() => undefined);
    } finally {
      // A replaced connection that ends late must not clear the flags of its successor.
      if (connectionCount === mine) {
        connected.value = false;
        isConnecting.value = false;
      }
      if (current === controller) current = null;
    }
  }

  function abortCurrent(): void {
    const controller = current;
    current = null;
    controller?.abort();
    connected.value = false;
    isConnecting.value = false;
  }

  /** Closes the open stream and opens it again at the same URL, with the current token. */
  function reconnectWithLatestAuth(): void {
    if (!(connected.value || isConnecting.value) || lastUrl === null) return;
    const url = lastUrl;
    abortCurrent();
    void connect(url);
  }

  /**
   * Closes the stream and forgets the conversations it reported on. The callback
   * slots stay: their owners register once on mount and clear them on unmount,
   * while the home shell and a site switch disconnect and connect in between.
   */
  function disconnect(): void {
    lastUrl = null;
    abortCurrent();
    const known = Object.keys(sessionStatus.value);
    if (known.length > 0) console.log(`[disconnect] 清理 ${known.length} 个 session 的数据`);
    for (const id of known) {
      messages.clearSession(id);
      messages.clearSessionUrl(id);
    }
    sessionStatus.value = {};
    todos.value = {};
    sessionParentMap.value = {};
    sessionTitles.value = {};
    console.log('SSE 主动断开连接');
  }

  watch(
    () => auth.token,
    (next, previous) => {
      if (next && previous && next !== previous) reconnectWithLatestAuth();
    },
  );

  return {
    connected,
    isConnecting,
    sessionParentMap,
    sessionStatus,
    todos,
    connect,
    disconnect,
    reconnectWithLatestAuth,
    setOnMessageCallback,
    setOnSessionCallback,
    setOnSessionCreatedCallback,
    setOnSidePanelToolCallback,
    setOnSessionIdleCallback,
    setOnSessionStatusCallback,
    setAskCallback,
    setQuestionCallback,
    setOnPermissionRepliedCallback,
    setOnQuestionResolvedCallback,
    setSecurityCheckCallback,
    setOnSecurityCheckResolvedCallback,
    addPendingAsk: asks.add,
    getPendingAsks: asks.get,
    clearPendingAsks: asks.clear,
    removePendingAsk: asks.remove,
    addPendingQuestion: questions.add,
    getPendingQuestions: questions.get,
    clearPendingQuestions: questions.clear,
    removePendingQuestion: questions.remove,
    addPendingSecurityCheck: securityChecks.add,
    getPendingSecurityChecks: securityChecks.get,
    clearPendingSecurityChecks: securityChecks.clear,
    removePendingSecurityCheck: securityChecks.remove,
    getSessionStatus,
    getSessionTodos,
    isChildSession,
    handleSessionError,
  };
});
