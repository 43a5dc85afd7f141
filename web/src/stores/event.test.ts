import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { defaultAppConfig } from '../ipc/testBackend';
import {
  fakeDesktop,
  fakeHttp,
  installMockBridge,
  type FakeBodyStream,
  type FakeDesktop,
  type FakeHttp,
  type FakeHttpAnswer,
  type FakeHttpRequest,
  type MockBridge,
} from '../ipc/testing';
import { useAuthStore } from './auth';
import { useCompanionStore } from './companion';
import { useConfigStore } from './config';
import { useEventStore } from './event';
import { useMessageStore } from './message';

const BASE = 'http://127.0.0.1:4096';
type Props = Record<string, unknown>;
type Wire = { type: string; properties: Props } | string;

let mock: MockBridge;
let net: FakeHttp;
let desktop: FakeDesktop;
let answer: (request: FakeHttpRequest) => FakeHttpAnswer;
let streams: FakeBodyStream[];
let logs: unknown[][];
let marks: number;

const ev = (type: string, properties: Props = {}): Wire => ({ type, properties });
const line = (wire: Wire): string => `data: ${typeof wire === 'string' ? wire : JSON.stringify(wire)}\n\n`;
const logged = (first: string) => logs.filter((entry) => entry[0] === first);

beforeEach(() => {
  setActivePinia(createPinia());
  mock = installMockBridge();
  desktop = fakeDesktop(mock);
  streams = [];
  logs = [];
  marks = 0;
  answer = () => {
    const stream = net.stream();
    streams.push(stream);
    return { status: 200, headers: [['content-type', 'text/event-stream']], body: stream };
  };
  net = fakeHttp(mock, (request) => answer(request));
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args));
  }
  useConfigStore().config = { ...defaultAppConfig(), deviceId: 'dev-1' };
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

/** Connects and waits for the answer's head; resolves with the stream body and the connection's end. */
async function open(store = useEventStore()) {
  const ended = store.connect(BASE);
  await vi.waitFor(() => expect(store.connected).toBe(true));
  return { stream: streams.at(-1)!, ended };
}

/** Writes the events in one chunk and waits until the store has applied all of them. */
async function send(stream: FakeBodyStream, ...events: Wire[]): Promise<void> {
  const store = useEventStore();
  const mark = ++marks;
  stream.push(events.map(line).join('') + line(ev('todo.updated', { sessionID: '__mark', todos: [mark] })));
  await vi.waitFor(() => expect(store.getSessionTodos('__mark')).toEqual([mark]));
}

/** Registers a recorder in every callback slot. */
function recordCallbacks() {
  const store = useEventStore();
  const calls: unknown[][] = [];
  const record =
    (slot: string) =>
    (...args: unknown[]) =>
      void calls.push([slot, ...args]);
  store.setOnMessageCallback(record('onMessage'));
  store.setOnSessionCallback(record('onSession'));
  store.setOnSessionCreatedCallback(record('onSessionCreated'));
  store.setOnSidePanelToolCallback(record('onSidePanelTool'));
  store.setOnSessionIdleCallback(record('onSessionIdle'));
  store.setOnSessionStatusCallback(record('onSessionStatus'));
  store.setAskCallback(record('ask'));
  store.setQuestionCallback(record('question'));
  store.setOnPermissionRepliedCallback(record('onPermissionReplied'));
  store.setOnQuestionResolvedCallback(record('onQuestionResolved'));
  store.setSecurityCheckCallback(record('securityCheck'));
  store.setOnSecurityCheckResolvedCallback(record('onSecurityCheckResolved'));
  return calls;
}

type Store = ReturnType<typeof useEventStore>;
type Messages = ReturnType<typeof useMessageStore>;

interface DispatchCase {
  before?: Wire[];
  setup?: (messages: Messages) => void;
  events: Wire[];
  calls: unknown[][];
  check?: (store: Store, messages: Messages) => void | Promise<void>;
}

const msg = (id: string, sessionID = 's1') => ev('message.updated', { info: { id, sessionID, role: 'assistant' } });
const part = (id: string, extra: Props = {}) => ({ id, messageID: 'm1', sessionID: 's1', type: 'text', ...extra });
const ids = (messages: Messages, session = 's1') => messages.getMessages(session).map((e) => [e.info.id, e.parts.map((p) => p.id)]);

const dispatchCases: Array<[string, DispatchCase]> = [
  ['session.created stores the title the idle notification names', {
    events: [ev('session.created', { info: { id: 's1', title: '写报告' } }), ev('session.idle', { sessionID: 's1' })],
    calls: [['onSessionCreated', { info: { id: 's1', title: '写报告' } }], ['onSessionIdle', 's1']],
    check: async (store) => {
      expect(store.getSessionStatus('s1')).toBe('idle');
      await vi.waitFor(() => expect(desktop.notifications).toEqual([{ title: '', body: '任务【写报告】已处理完成' }]));
    },
  }],
  ['session.idle of a conversation without title', {
    events: [ev('session.idle', { sessionID: 's9' }), ev('session.idle', {})],
    calls: [['onSessionIdle', 's9']],
    check: async () => {
      await vi.waitFor(() => expect(desktop.notifications).toEqual([{ title: '', body: '任务【】已处理完成' }]));
    },
  }],
  ['session.updated sets the parent and hands on the info', {
    events: [ev('session.updated', { info: { id: 'c1', parentID: 'p1', title: 't' } }), ev('session.updated', {})],
    calls: [['onSession', { id: 'c1', parentID: 'p1', title: 't' }]],
    check: (store) => expect(store.isChildSession('c1', 'p1')).toBe(true),
  }],
  ['session.updated without a parent removes the link', {
    before: [ev('session.updated', { info: { id: 'c1', parentID: 'p1' } })],
    events: [ev('session.updated', { info: { id: 'c1' } })],
    calls: [['onSession', { id: 'c1' }]],
    check: (store) => expect({ ...store.sessionParentMap }).toEqual({}),
  }],
  ['session.status stores the type, else idle; without status nothing', {
    events: [
      ev('session.status', { sessionID: 's1', status: { type: 'busy' } }),
      ev('session.status', { sessionID: 's2', status: {} }),
      ev('session.status', { sessionID: 's3' }),
    ],
    calls: [['onSessionStatus', 's1', 'busy'], ['onSessionStatus', 's2', 'idle']],
    check: (store) => expect([store.getSessionStatus('s1'), store.getSessionStatus('s2'), store.getSessionStatus('s3')]).toEqual(['busy', 'idle', '']),
  }],
  ['session.deleted empties the conversation everywhere', {
    before: [msg('m1'), ev('session.status', { sessionID: 's1', status: { type: 'busy' } }), ev('todo.updated', { sessionID: 's1', todos: [1] }), ev('session.updated', { info: { id: 's1', parentID: 'p0' } }), msg('m2', 's2')],
    setup: (messages) => messages.setSessionUrl('s1', 'http://127.0.0.1:1/view'),
    events: [ev('session.deleted', { info: { id: 's1' } })],
    calls: [],
    check: (store, messages) => {
      expect(messages.getMessages('s1')).toEqual([]);
      expect(ids(messages, 's2')).toEqual([['m2', []]]);
      expect(messages.sessionUrlMap.s1).toBeUndefined();
      expect([store.getSessionStatus('s1'), store.getSessionTodos('s1'), store.isChildSession('s1', 'p0')]).toEqual(['', [], false]);
    },
  }],
  ['message.updated reaches the message store and on-message', {
    events: [msg('m1')],
    calls: [['onMessage', { info: { id: 'm1', sessionID: 's1', role: 'assistant' } }]],
    check: (_s, messages) => expect(ids(messages)).toEqual([['m1', []]]),
  }],
  ['message.part.updated; side-panel tools also reach their callback', {
    before: [msg('m1')],
    events: [
      ev('message.part.updated', { part: part('p1') }),
      ev('message.part.updated', { part: part('p2', { type: 'tool', tool: 'tab_browser' }) }),
      ev('message.part.updated', { part: part('p3', { type: 'tool', tool: 'bash' }) }),
    ],
    calls: [
      ['onMessage', { part: part('p1') }],
      ['onMessage', { part: part('p2', { type: 'tool', tool: 'tab_browser' }) }],
      ['onSidePanelTool', { part: part('p2', { type: 'tool', tool: 'tab_browser' }) }],
      ['onMessage', { part: part('p3', { type: 'tool', tool: 'bash' }) }],
    ],
    check: (_s, messages) => expect(ids(messages)).toEqual([['m1', ['p1', 'p2', 'p3']]]),
  }],
  ['message.removed and message.part.removed need both their ids', {
    before: [msg('m1'), msg('m2'), ev('message.part.updated', { part: part('p1') }), ev('message.part.updated', { part: part('p2') })],
    events: [
      ev('message.removed', { sessionID: 's1', messageID: 'm2' }),
      ev('message.removed', { messageID: 'm1' }),
      ev('message.part.removed', { messageID: 'm1', partID: 'p1' }),
      ev('message.part.removed', { partID: 'p2' }),
    ],
    calls: [],
    check: (_s, messages) => expect(ids(messages)).toEqual([['m1', ['p2']]]),
  }],
  ['todo.updated takes lists only', {
    events: [ev('todo.updated', { sessionID: 's1', todos: [{ id: 't1', status: 'pending' }] }), ev('todo.updated', { sessionID: 's2', todos: 'x' })],
    calls: [],
    check: (store) => expect([store.getSessionTodos('s1'), store.getSessionTodos('s2')]).toEqual([[{ id: 't1', status: 'pending' }], []]),
  }],
  ['permission.asked is filed with a conversation and asked with an id', {
    events: [ev('permission.asked', { id: 'per_1', sessionID: 's1' }), ev('permission.asked', { id: 'per_2' }), ev('permission.asked', { sessionID: 's1' }), ev('permission.replied', { requestID: 'per_1' }), ev('permission.replied', {})],
    calls: [['ask', { id: 'per_1', sessionID: 's1' }], ['ask', { id: 'per_2' }], ['onPermissionReplied', { requestID: 'per_1' }]],
    check: (store) => expect(store.getPendingAsks('s1')).toEqual([{ id: 'per_1', sessionID: 's1' }]),
  }],
  ['questions are filed and resolved; resolution leaves the pending list alone', {
    events: [ev('question.asked', { id: 'que_1', sessionID: 's1' }), ev('question.replied', { requestID: 'que_1' }), ev('question.rejected', { requestID: 'que_2' }), ev('question.replied', {})],
    calls: [['question', { id: 'que_1', sessionID: 's1' }], ['onQuestionResolved', { requestID: 'que_1' }], ['onQuestionResolved', { requestID: 'que_2' }]],
    check: (store) => expect(store.getPendingQuestions('s1')).toEqual([{ id: 'que_1', sessionID: 's1' }]),
  }],
  ['security checks are filed and resolved', {
    events: [ev('security.risk_detected', { id: 'sec_1', sessionID: 's1' }), ev('security.risk_resolved', { requestID: 'sec_1' })],
    calls: [['securityCheck', { id: 'sec_1', sessionID: 's1' }], ['onSecurityCheckResolved', { requestID: 'sec_1' }]],
    check: (store) => expect(store.getPendingSecurityChecks('s1')).toHaveLength(1),
  }],
  ['server events and unknown types only log', {
    events: [ev('server.connected'), ev('server.heartbeat'), ev('weird.type')],
    calls: [],
    check: () => {
      expect(logged('Server connected event')).toHaveLength(1);
      expect(logged('Unknown event type:')).toEqual([['Unknown event type:', 'weird.type']]);
    },
  }],
  ['an event under payload is dispatched by its own type', {
    events: [JSON.stringify({ payload: { type: 'session.status', properties: { sessionID: 's1', status: { type: 'busy' } } } })],
    calls: [['onSessionStatus', 's1', 'busy']],
  }],
  ['unparsable data is logged and the stream goes on', {
    events: ['{nope', ev('session.idle', { sessionID: 's1' })],
    calls: [['onSessionIdle', 's1']],
    check: () => expect(logged('❌ Error parsing SSE event:')).toEqual([['❌ Error parsing SSE event:', expect.any(SyntaxError), '{nope']]),
  }],
];

describe('dispatch', () => {
  it.each(dispatchCases)('%s', async (_name, row) => {
    const store = useEventStore();
    const messages = useMessageStore();
    const { stream } = await open(store);
    const calls = recordCallbacks();
    if (row.before) await send(stream, ...row.before);
    row.setup?.(messages);
    calls.length = 0;
    await send(stream, ...row.events);
    expect(calls).toEqual(row.calls);
    await row.check?.(store, messages);
  });

  it('logs a failing callback and applies the next event', async () => {
    const store = useEventStore();
    const { stream } = await open(store);
    store.setOnSessionStatusCallback(() => {
      throw new Error('page broke');
    });
    await send(stream, ev('session.status', { sessionID: 's1', status: { type: 'busy' } }), ev('session.status', { sessionID: 's2', status: { type: 'busy' } }));
    expect(store.getSessionStatus('s2')).toBe('busy');
    expect(logged('❌ Error parsing SSE event:')).toHaveLength(2);
  });

  it('files a child conversation\'s requests under its parent and removes them through it', async () => {
    const store = useEventStore();
    const { stream } = await open(store);
    // Filed before the parent was known: stays under the child itself.
    await send(stream, ev('permission.asked', { id: 'per_0', sessionID: 'c1' }));
    await send(stream, ev('session.updated', { info: { id: 'c1', parentID: 'p1' } }), ev('permission.asked', { id: 'per_1', sessionID: 'c1' }), ev('permission.asked', { id: 'per_0', sessionID: 'c1' }));
    expect(store.getPendingAsks('p1').map((r) => r.id)).toEqual(['per_1', 'per_0']);
    expect(store.getPendingAsks('c1').map((r) => r.id)).toEqual(['per_0']);

    // The child's own list first, then the parent's; the first match only.
    store.removePendingAsk('c1', 'per_0');
    expect(store.getPendingAsks('c1')).toEqual([]);
    expect(store.getPendingAsks('p1').map((r) => r.id)).toEqual(['per_1', 'per_0']);
    store.removePendingAsk('c1', 'per_0');
    store.removePendingAsk('c1', 'per_1');
    expect(store.getPendingAsks('p1')).toEqual([]);

    store.addPendingQuestion('c1', { id: 'q', sessionID: 'c1', n: 1 });
    store.addPendingQuestion('p1', { id: 'q', sessionID: 'p1', n: 2 });
    store.removePendingQuestion('p1', 'q');
    expect(store.getPendingQuestions('p1')).toEqual([{ id: 'q', sessionID: 'p1', n: 2 }]);
    store.addPendingSecurityCheck('s5', { id: 'x', sessionID: 's5' });
    store.clearPendingSecurityChecks('s5');
    expect(store.getPendingSecurityChecks('s5')).toEqual([]);
  });
});

describe('stream headers', () => {
  const header = (request: FakeHttpRequest, name: string) => request.headers.find(([key]) => key.toLowerCase() === name)?.[1];

  it.each<[string, { site: string; deviceId: string | null; authToken: string | null; configToken: string | null }, Record<string, string | undefined>]>([
    ['local with a device id and the sign-in token', { site: 'local', deviceId: 'dev-1', authToken: 'auth-t', configToken: 'cfg-t' }, { authorization: 'Bearer auth-t', 'device-id': 'dev-1', 'sandbox-id': undefined }],
    ['local without a device id, token from the configuration', { site: 'local', deviceId: '', authToken: null, configToken: 'cfg-t' }, { authorization: 'Bearer cfg-t', 'device-id': undefined, 'sandbox-id': undefined }],
    ['a remote site, no token at all', { site: 'site-7', deviceId: 'dev-1', authToken: null, configToken: null }, { authorization: undefined, 'device-id': undefined, 'sandbox-id': 'site-7' }],
  ])('%s', async (_name, given, expected) => {
    useConfigStore().config = { ...defaultAppConfig(), deviceId: given.deviceId, token: given.configToken };
    useAuthStore().token = given.authToken;
    useCompanionStore().siteType = given.site;
    await open();
    const request = net.requests[0]!;
    expect(request.url).toBe(`${BASE}/global/event`);
    expect(header(request, 'accept')).toBe('text/event-stream');
    expect(header(request, 'service-version')).toBe('1.5.0');
    for (const [name, value] of Object.entries(expected)) expect(header(request, name), name).toBe(value);
  });
});

describe('connection', () => {
  it('opens one stream for two connects in a row', async () => {
    const store = useEventStore();
    void store.connect(BASE);
    void store.connect(BASE);
    await open(store);
    expect(net.requests).toHaveLength(1);
    expect(store.isConnecting).toBe(true);
    expect(logged('SSE 连接已建立')).toHaveLength(1);
  });

  it('fails a non-2xx answer with its status and stays closed', async () => {
    answer = () => ({ status: 503, body: 'busy' });
    const store = useEventStore();
    await store.connect(BASE);
    expect([store.connected, store.isConnecting]).toEqual([false, false]);
    const failure = logged('SSE 连接异常：')[0]!;
    expect((failure[1] as Error).message).toBe('HTTP error! status: 503');
  });

  it('stays closed when the engine ends the stream', async () => {
    const store = useEventStore();
    const { stream, ended } = await open(store);
    stream.end();
    await ended;
    expect([store.connected, store.isConnecting]).toEqual([false, false]);
    expect(logged('SSE 连接关闭')).toHaveLength(1);
    expect(logged('SSE 连接异常：')).toEqual([]);
    expect(net.requests).toHaveLength(1);
  });

  it('never lets a replaced connection clear the flags of its successor', async () => {
    const store = useEventStore();
    useAuthStore().token = 't1';
    answer = () => ({ holdHead: true, status: 200, body: net.stream() });
    const first = store.connect(BASE);
    await vi.waitFor(() => expect(net.requests).toHaveLength(1));

    answer = () => {
      const stream = net.stream();
      streams.push(stream);
      return { holdHead: true, status: 200, body: stream };
    };
    store.reconnectWithLatestAuth();
    await first;
    // The first connection has ended, the second is still opening.
    expect(store.isConnecting).toBe(true);
    await vi.waitFor(() => expect(net.requests).toHaveLength(2));
    net.releaseHead(net.requests[1]!.rid);
    await vi.waitFor(() => expect(store.connected).toBe(true));
    await send(streams[0]!, ev('session.status', { sessionID: 's1', status: { type: 'busy' } }));
    expect(store.getSessionStatus('s1')).toBe('busy');
    expect(logged('SSE 连接异常：')).toEqual([]);
  });

  it('disconnect closes and clears, keeps pending lists and callbacks, and forgets the URL', async () => {
    const store = useEventStore();
    const messages = useMessageStore();
    const { stream, ended } = await open(store);
    const calls = recordCallbacks();
    await send(
      stream,
      msg('m1'),
      msg('m9', 's9'),
      ev('session.status', { sessionID: 's1', status: { type: 'busy' } }),
      ev('todo.updated', { sessionID: 's1', todos: [1] }),
      ev('session.updated', { info: { id: 'c1', parentID: 's1' } }),
      ev('permission.asked', { id: 'per_1', sessionID: 'c1' }),
    );
    messages.setSessionUrl('s1', 'http://127.0.0.1:1/a');
    messages.setSessionUrl('s9', 'http://127.0.0.1:1/b');

    store.disconnect();
    expect([store.connected, store.isConnecting]).toEqual([false, false]);
    await ended;
    expect(net.cancels.map((c) => c.cmd)).toEqual(['body_stopped']);
    expect(logged('SSE 连接异常：')).toEqual([]);
    // Conversations with a known status (s1) are emptied; s9 had none.
    expect(messages.getMessages('s1')).toEqual([]);
    expect(messages.getMessages('s9')).toHaveLength(1);
    expect({ ...messages.sessionUrlMap }).toEqual({ s9: 'http://127.0.0.1:1/b' });
    expect([{ ...store.sessionStatus }, { ...store.todos }, { ...store.sessionParentMap }]).toEqual([{}, {}, {}]);
    expect(logged('[disconnect] 清理 1 个 session 的数据')).toHaveLength(1);
    expect(logged('SSE 主动断开连接')).toHaveLength(1);
    expect(store.getPendingAsks('s1').map((r) => r.id)).toEqual(['per_1']);

    // The URL is forgotten: nothing to reconnect to.
    store.reconnectWithLatestAuth();
    expect(net.requests).toHaveLength(1);

    // Callbacks registered before keep firing after a new connect.
    calls.length = 0;
    const again = await open(store);
    await send(again.stream, ev('permission.asked', { id: 'per_2', sessionID: 's1' }), ev('session.idle', { sessionID: 's1' }));
    expect(calls).toEqual([['ask', { id: 'per_2', sessionID: 's1' }], ['onSessionIdle', 's1']]);
    expect(net.requests).toHaveLength(2);
  });

  it('reopens the stream with the new token when the token changes', async () => {
    const store = useEventStore();
    const auth = useAuthStore();
    auth.token = 't1';
    await open(store);
    auth.token = 't2';
    await vi.waitFor(() => expect(net.requests).toHaveLength(2));
    await vi.waitFor(() => expect(store.connected).toBe(true));
    const bearer = (request: FakeHttpRequest) => request.headers.find(([key]) => key.toLowerCase() === 'authorization')?.[1];
    expect(net.requests.map(bearer)).toEqual(['Bearer t1', 'Bearer t2']);
    expect(net.cancels.map((c) => [c.cmd, c.rid])).toEqual([['body_stopped', net.requests[0]!.rid]]);
    await send(streams[1]!, ev('session.status', { sessionID: 's1', status: { type: 'busy' } }));
    expect(store.getSessionStatus('s1')).toBe('busy');
  });

  it.each<[string, string | null, string | null, number]>([
    ['one token to another', 'a', 'b', 2],
    ['signed in from nothing', null, 'b', 1],
    ['from an empty token', '', 'b', 1],
    ['signed out', 'a', null, 1],
    ['the same token again', 'a', 'a', 1],
  ])('token change: %s', async (_name, from, to, requests) => {
    const store = useEventStore();
    const auth = useAuthStore();
    auth.token = from;
    await open(store);
    auth.token = to;
    await nextTick();
    await vi.waitFor(() => expect(net.requests).toHaveLength(requests));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(net.requests).toHaveLength(requests);
  });

  it('opens nothing on a token change while closed', async () => {
    const store = useEventStore();
    const auth = useAuthStore();
    auth.token = 'a';
    const { stream, ended } = await open(store);
    stream.end();
    await ended;
    auth.token = 'b';
    await nextTick();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(net.requests).toHaveLength(1);
  });
});

describe('session.error with 401', () => {
  const error401 = (inData: boolean) =>
    ev('session.error', {
      sessionID: 's1',
      error: inData ? { name: 'APIError', data: { statusCode: 401, message: 'expired' } } : { name: 'APIError', statusCode: 401 },
    });

  it.each<[string, boolean, boolean, string | null, number, number]>([
    ['refresh brings a token: no sign-in', true, false, 'fresh', 1, 0],
    ['refresh leaves no token: sign-in page', false, false, null, 1, 1],
    ['a refresh already running: nothing', true, true, null, 0, 0],
  ])('%s', async (_name, inData, running, tokenAfter, refreshes, signIns) => {
    const store = useEventStore();
    const auth = useAuthStore();
    auth.isRefreshing = running;
    const refresh = vi.spyOn(auth, 'doRefreshToken').mockImplementation(async () => {
      auth.token = tokenAfter;
    });
    const enter = vi.spyOn(auth, 'enterLoginState').mockResolvedValue();
    const { stream } = await open(store);
    await send(stream, error401(inData));
    expect(refresh).toHaveBeenCalledTimes(refreshes);
    expect(enter).toHaveBeenCalledTimes(signIns);
    if (signIns > 0) expect(enter.mock.calls[0]).toEqual([expect.objectContaining({ name: 'APIError' }), { redirect: true }]);
    expect(logged('[SSE] 检测到认证错误，尝试刷新Token')).toHaveLength(1);
  });

  it('holds up the rest of the chunk until the refresh is done', async () => {
    const store = useEventStore();
    const auth = useAuthStore();
    let finish: () => void = () => undefined;
    vi.spyOn(auth, 'doRefreshToken').mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          finish = () => {
            auth.token = 'fresh';
            resolve();
          };
        }),
    );
    const { stream } = await open(store);
    stream.push(line(error401(true)) + line(ev('session.status', { sessionID: 's1', status: { type: 'busy' } })));
    await vi.waitFor(() => expect(logged('[SSE] 检测到认证错误，尝试刷新Token')).toHaveLength(1));
    expect(store.getSessionStatus('s1')).toBe('');
    finish();
    await vi.waitFor(() => expect(store.getSessionStatus('s1')).toBe('busy'));
  });

  it('ignores other statuses', async () => {
    const store = useEventStore();
    const refresh = vi.spyOn(useAuthStore(), 'doRefreshToken');
    const { stream } = await open(store);
    await send(stream, ev('session.error', { sessionID: 's1', error: { name: 'APIError', data: { statusCode: 500 } } }));
    expect(refresh).not.toHaveBeenCalled();
  });
});

describe('completion notification', () => {
  it('asks for permission once per page and shows nothing without it', async () => {
    mock.handle('plugin:notification|is_permission_granted', () => false);
    mock.handle('plugin:notification|request_permission', () => 'denied');
    const store = useEventStore();
    const { stream } = await open(store);
    await send(stream, ev('session.idle', { sessionID: 's1' }), ev('session.idle', { sessionID: 's2' }));
    await vi.waitFor(() => expect(logged('[notification] 通知权限未授予')).toHaveLength(2));
    const asked = mock.calls.filter((c) => c.cmd.startsWith('plugin:notification|')).map((c) => c.cmd);
    expect(asked).toEqual(['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']);
    expect(desktop.notifications).toEqual([]);
  });

  it('logs a notification that cannot be shown once, not with every finished task', async () => {
    desktop.notificationError = 'no notification server';
    const store = useEventStore();
    const { stream } = await open(store);
    await send(stream, ev('session.idle', { sessionID: 's1' }), ev('session.idle', { sessionID: 's2' }));
    await vi.waitFor(() => expect(mock.calls.filter((c) => c.cmd === 'plugin:notification|notify')).toHaveLength(2));
    const said = '[notification] 无法显示桌面通知，之后不再提示: no notification server';
    expect(logs.filter((entry) => String(entry[0]).startsWith('[notification]'))).toEqual([[said]]);
    expect(console.warn).toHaveBeenCalledWith(said);
  });
});
