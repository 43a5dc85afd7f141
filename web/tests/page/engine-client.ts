// Test page: the engine client modules under Pinia with a minimal list of one
// conversation's live messages, exposed to the page tests through `window`.
import { createPinia, setActivePinia } from 'pinia';
import { computed, createApp, defineComponent, h, nextTick, ref, type App } from 'vue';
import { apiClient } from '../../src/api/apiClient';
import { sessionApi } from '../../src/api/sessionApi';
import { createSseParser, decodeEngineEvent } from '../../src/api/sse';
import { http } from '../../src/ipc';
import { useConfigStore } from '../../src/stores/config';
import { useEventStore } from '../../src/stores/event';
import { useMessageStore, type MessagePart } from '../../src/stores/message';

type Props = Record<string, unknown>;

const pinia = createPinia();
setActivePinia(pinia);
const config = useConfigStore();
const event = useEventStore();
const message = useMessageStore();

function partText(part: MessagePart): string {
  if (part.type === 'text') return String(part.text ?? '');
  const state = (part.state ?? {}) as Props;
  return `${String(part.tool ?? part.type)}: ${String(state.status ?? '')}`;
}

/** The live messages of one conversation, each with its parts. */
const ConversationList = defineComponent({
  props: { sessionId: { type: String, required: true } },
  setup(props) {
    const entries = computed(() => message.getMessages(props.sessionId));
    return () =>
      h(
        'ol',
        { class: 'conversation' },
        entries.value.map((entry) =>
          h('li', { class: 'message', 'data-id': entry.info.id, 'data-role': String(entry.info.role ?? '') }, [
            h(
              'ul',
              entry.parts.map((part) => h('li', { class: 'part', 'data-id': part.id, 'data-type': part.type }, partText(part))),
            ),
          ]),
        ),
      );
  },
});

const listed = ref('');
let listApp: App | null = null;

function mountList(): void {
  listApp?.unmount();
  listApp = createApp({ render: () => h(ConversationList, { sessionId: listed.value }) });
  listApp.use(pinia);
  listApp.mount('#list');
}

// What the callbacks saw, in order; registered once, as the conversation page does on mount.
const seen = {
  message: [] as Props[],
  session: [] as Props[],
  sessionCreated: [] as Props[],
  status: [] as [string, string][],
  idle: [] as string[],
  ask: [] as Props[],
  permissionReplied: [] as Props[],
  question: [] as Props[],
  questionResolved: [] as Props[],
};
const idleWaiters = new Map<string, (() => void)[]>();

event.setOnMessageCallback((p) => void seen.message.push(p));
event.setOnSessionCallback((p) => void seen.session.push(p));
event.setOnSessionCreatedCallback((p) => void seen.sessionCreated.push(p));
event.setOnSessionStatusCallback((id, status) => void seen.status.push([id, status]));
event.setOnSessionIdleCallback((id) => {
  seen.idle.push(id);
  for (const wake of idleWaiters.get(id)?.splice(0) ?? []) wake();
});
event.setAskCallback((p) => void seen.ask.push(p));
event.setOnPermissionRepliedCallback((p) => void seen.permissionReplied.push(p));
event.setQuestionCallback((p) => void seen.question.push(p));
event.setOnQuestionResolvedCallback((p) => void seen.questionResolved.push(p));

export const engineClient = {
  pinia,
  config,
  event,
  message,
  apiClient,
  sessionApi,
  seen,
  /** Opens the event stream at the engine's base URL and resolves once it is open. */
  async connect(baseUrl: string): Promise<void> {
    void event.connect(baseUrl);
    while (!event.connected) {
      if (!event.isConnecting) throw new Error('the event stream did not open');
      await new Promise((r) => setTimeout(r, 10));
    }
  },
  /** Resolves at the next "session.idle" of the conversation. */
  idleAfter(sessionId: string): Promise<void> {
    return new Promise((resolve) => idleWaiters.set(sessionId, [...(idleWaiters.get(sessionId) ?? []), resolve]));
  },
  /** Sends a typed prompt as the composer does. */
  sendText(sessionId: string, text: string, directory: string): Promise<unknown> {
    return sessionApi.sendMessage(sessionId, { parts: [{ type: 'text', text }] }, directory);
  },
  /** Lists this conversation on the page. */
  show(sessionId: string): Promise<void> {
    listed.value = sessionId;
    return nextTick();
  },
  /**
   * Reads the event stream with the stream parser and the event decoder alone (no
   * stores), from before `start` runs until the conversation's next "session.idle":
   * the part events whose text begins with `marker`, and the time from the first to the last.
   */
  async parserOnly(baseUrl: string, sessionId: string, marker: string, start: () => Promise<unknown>): Promise<{ counted: number; spanMs: number }> {
    const controller = new AbortController();
    const response = await http.fetch(`${baseUrl}/global/event`, { method: 'GET', headers: { Accept: 'text/event-stream' }, signal: controller.signal });
    const reader = response.body!.getReader();
    const decoder = new TextDecoder('utf-8');
    let counted = 0;
    let first = 0;
    let last = 0;
    let idle = false;
    const parser = createSseParser((data) => {
      const event = decodeEngineEvent(data);
      const part = event.properties.part as { text?: unknown } | undefined;
      if (typeof part?.text === 'string' && part.text.startsWith(marker)) {
        last = performance.now();
        if (counted === 0) first = last;
        counted += 1;
      } else if (event.type === 'session.idle' && event.properties.sessionID === sessionId) {
        idle = true;
      }
    });
    const started = start();
    while (!idle) {
      const { done, value } = await reader.read();
      if (done) break;
      parser.push(decoder.decode(value, { stream: true }));
    }
    controller.abort();
    await started;
    return { counted, spanMs: last - first };
  },
  /** Mounts the list afresh for the conversation: milliseconds from mounting to the next painted frame. */
  async renderTime(sessionId: string): Promise<number> {
    listed.value = sessionId;
    const start = performance.now();
    mountList();
    await new Promise<void>((painted) => requestAnimationFrame(() => setTimeout(painted, 0)));
    return performance.now() - start;
  },
};

export type EngineClient = typeof engineClient;

mountList();
void config.loadConfig();
(window as unknown as { __engineClient: EngineClient }).__engineClient = engineClient;
