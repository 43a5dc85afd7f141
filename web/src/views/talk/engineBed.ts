// For the conversation page's component tests: the real event and message
// stores, fed over the shell's HTTP protocol by a scripted engine.
import { expect, vi } from 'vitest';
import { defaultAppConfig } from '../../ipc/testBackend';
import { fakeDesktop, fakeHttp, installMockBridge, type FakeBodyStream, type FakeHttpAnswer, type FakeHttpRequest, type MockBridge } from '../../ipc/testing';
import { useConfigStore } from '../../stores/config';
import { useEventStore } from '../../stores/event';
import { UNIT_WAIT } from '../../../test-support/unitWaits';

export const ENGINE = 'http://127.0.0.1:4096';
export type Props = Record<string, unknown>;

export interface SeenRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: unknown;
}

export interface EngineBed {
  mock: MockBridge;
  requests: SeenRequest[];
  /** Answers by "METHOD /path"; the default answers `true`. An answer may wait on the test. */
  answers: Map<string, (request: SeenRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>>;
  /** Sends engine events on the open stream and resolves once the store applied them. */
  events(...events: Array<{ type: string; properties: Props }>): Promise<void>;
  requestsTo(method: string, path: string): SeenRequest[];
}

const json = (value: unknown): FakeHttpAnswer => ({ status: 200, headers: [['content-type', 'application/json']], body: JSON.stringify(value) });
export const answerJson = json;

export async function engineBed(config: Props = {}): Promise<EngineBed> {
  const mock = installMockBridge();
  fakeDesktop(mock);
  mock.handle('get_server_url', () => ENGINE);
  useConfigStore().config = { ...defaultAppConfig(), deviceId: 'dev-1', workspace: '/home/u/work', ...config };
  const requests: SeenRequest[] = [];
  const answers: EngineBed['answers'] = new Map();
  let stream: FakeBodyStream | null = null;
  const net = fakeHttp(mock, (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    if (url.pathname === '/global/event') {
      stream = net.stream();
      return { status: 200, headers: [['content-type', 'text/event-stream']], body: stream };
    }
    const text = new TextDecoder().decode(request.body);
    const seen: SeenRequest = {
      method: request.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: Object.fromEntries(request.headers.map(([name, value]) => [name.toLowerCase(), value])),
      body: text === '' ? undefined : JSON.parse(text),
    };
    requests.push(seen);
    return answers.get(`${seen.method} ${seen.path}`)?.(seen) ?? json(true);
  });
  const store = useEventStore();
  void store.connect(ENGINE);
  await vi.waitFor(() => expect(store.connected).toBe(true));
  let mark = 0;
  return {
    mock,
    requests,
    answers,
    async events(...events) {
      const tag = ++mark;
      const all = [...events, { type: 'todo.updated', properties: { sessionID: '__mark', todos: [tag] } }];
      stream!.push(all.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''));
      // Polled on the event loop's check phase and measured by the process's own clock, both of
      // which the tests' fake timers leave alone; as long as any unit-test wait.
      const deadline = process.hrtime.bigint() + BigInt(UNIT_WAIT.timeout) * 1_000_000n;
      while (process.hrtime.bigint() < deadline) {
        if ((store.getSessionTodos('__mark') as number[])[0] === tag) return;
        await new Promise((resolve) => setImmediate(resolve));
      }
      throw new Error(`the store had not applied the events after ${UNIT_WAIT.timeout} ms`);
    },
    requestsTo: (method, path) => requests.filter((r) => r.method === method && r.path === path),
  };
}

export const status = (sessionID: string, type: string) => ({ type: 'session.status', properties: { sessionID, status: { type } } });
export const idle = (sessionID: string) => ({ type: 'session.idle', properties: { sessionID } });
export const messageUpdated = (info: Props) => ({ type: 'message.updated', properties: { info } });
export const partUpdated = (part: Props) => ({ type: 'message.part.updated', properties: { part } });
