import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { computed, nextTick, watch } from 'vue';
import { useMessageStore, type MessageInfo, type MessagePart } from './message';

const info = (id: string, extra: Record<string, unknown> = {}, sessionID = 's1'): MessageInfo => ({ id, sessionID, ...extra });
const part = (id: string, messageID: string, extra: Record<string, unknown> = {}, sessionID = 's1'): MessagePart => ({
  id,
  messageID,
  sessionID,
  type: 'text',
  ...extra,
});

type Step = ['message', MessageInfo] | ['part', MessagePart] | ['removePart', string, string] | ['removeMessage', string, string];

/** The store's lists reduced to ids and the keys a case looks at. */
function shape(store: ReturnType<typeof useMessageStore>) {
  return Object.fromEntries(
    Object.entries(store.messagesData).map(([session, list]) => [
      session,
      list.map((entry) => ({
        id: entry.info.id,
        role: entry.info.role,
        parts: entry.parts.map((p) => `${p.id}:${String(p.text ?? '')}`),
      })),
    ]),
  );
}

beforeEach(() => setActivePinia(createPinia()));

describe('message store', () => {
  it.each<[string, Step[], ReturnType<typeof shape>]>([
    [
      'a part before its message is dropped; the next update after the message is kept',
      [['part', part('p1', 'm1', { text: 'early' })], ['message', info('m1', { role: 'assistant' })], ['part', part('p1', 'm1', { text: 'late' })]],
      { s1: [{ id: 'm1', role: 'assistant', parts: ['p1:late'] }] },
    ],
    [
      'an update without role keeps the earlier role and the parts',
      [['message', info('m1', { role: 'user' })], ['part', part('p1', 'm1', { text: 'x' })], ['message', info('m1', { time: { completed: 1 } })]],
      { s1: [{ id: 'm1', role: 'user', parts: ['p1:x'] }] },
    ],
    [
      'two updates of one part leave one part with the later content, no accumulation',
      [['message', info('m1')], ['part', part('p1', 'm1', { text: 'Hel' })], ['part', part('p1', 'm1', { text: 'Hello' })]],
      { s1: [{ id: 'm1', role: undefined, parts: ['p1:Hello'] }] },
    ],
    [
      'order is first arrival; updates keep positions',
      [
        ['message', info('m2', { time: { created: 9 } })],
        ['message', info('m1', { time: { created: 1 } })],
        ['part', part('b', 'm2')],
        ['part', part('a', 'm2')],
        ['part', part('b', 'm2', { text: 'again' })],
        ['message', info('m2', { role: 'assistant' })],
      ],
      {
        s1: [
          { id: 'm2', role: 'assistant', parts: ['b:again', 'a:'] },
          { id: 'm1', role: undefined, parts: [] },
        ],
      },
    ],
    [
      'removePart with an unknown message id changes nothing',
      [['message', info('m1')], ['part', part('p1', 'm1')], ['removePart', 'nope', 'p1']],
      { s1: [{ id: 'm1', role: undefined, parts: ['p1:'] }] },
    ],
    [
      'removePart stops at the first conversation holding the message, even when it removed nothing there',
      [
        ['message', info('m1', {}, 's1')],
        ['message', info('m1', {}, 's2')],
        ['part', part('p1', 'm1', {}, 's2')],
        ['removePart', 'm1', 'p1'],
      ],
      { s1: [{ id: 'm1', role: undefined, parts: [] }], s2: [{ id: 'm1', role: undefined, parts: ['p1:'] }] },
    ],
    [
      'removeMessage takes the entry out of its conversation only',
      [['message', info('m1', {}, 's1')], ['message', info('m1', {}, 's2')], ['removeMessage', 's1', 'm1']],
      { s1: [], s2: [{ id: 'm1', role: undefined, parts: [] }] },
    ],
  ])('%s', (_name, steps, expected) => {
    const store = useMessageStore();
    for (const step of steps) {
      if (step[0] === 'message') store.handleMessageUpdated(step[1]);
      else if (step[0] === 'part') store.handlePartUpdated(step[1]);
      else if (step[0] === 'removePart') store.removePart(step[1], step[2]);
      else store.removeMessage(step[1], step[2]);
    }
    expect(shape(store)).toEqual(expected);
  });

  it('keeps stored records apart from the objects it was given', () => {
    const store = useMessageStore();
    const given = info('m1', { role: 'user' });
    store.handleMessageUpdated(given);
    const p = part('p1', 'm1', { text: 'a' });
    store.handlePartUpdated(p);
    given.role = 'changed';
    p.text = 'changed';
    expect(store.getMessages('s1')[0]).toMatchObject({ info: { role: 'user' }, parts: [{ text: 'a' }] });
  });

  it('getMessages in a computed made before the first message follows every later write', async () => {
    const store = useMessageStore();
    const view = computed(() => store.getMessages('s1'));
    expect(view.value).toEqual([]);
    const seen: number[] = [];
    watch(view, (list) => seen.push(list.length));

    store.handleMessageUpdated(info('m1'));
    await nextTick();
    expect(view.value.map((e) => e.info.id)).toEqual(['m1']);
    store.handlePartUpdated(part('p1', 'm1', { text: 'hi' }));
    await nextTick();
    expect(view.value[0]!.parts[0]!.text).toBe('hi');
    store.messagesData = {};
    await nextTick();
    expect(view.value).toEqual([]);
    expect(seen).toEqual([1, 1, 0]);
  });

  it('a part replaced in place reaches only what reads that part; adding a part changes the list', async () => {
    const store = useMessageStore();
    store.handleMessageUpdated(info('m1'));
    store.handlePartUpdated(part('p1', 'm1', { text: 'a' }));
    store.handlePartUpdated(part('p2', 'm1', { text: 'x' }));
    const runs = { list: 0, first: 0, second: 0 };
    const list = computed(() => (runs.list++, store.getMessages('s1')));
    const ids = computed(() => list.value.map((entry) => entry.info.id).join());
    const first = computed(() => (runs.first++, String(list.value[0]!.parts[0]!.text)));
    const second = computed(() => (runs.second++, String(list.value[0]!.parts[1]!.text)));
    const read = () => [ids.value, first.value, second.value];
    expect(read()).toEqual(['m1', 'a', 'x']);

    store.handlePartUpdated(part('p1', 'm1', { text: 'ab' }));
    await nextTick();
    expect(read()).toEqual(['m1', 'ab', 'x']);
    expect(runs).toEqual({ list: 1, first: 2, second: 1 });

    store.handlePartUpdated(part('p3', 'm1', { text: 'new' }));
    await nextTick();
    expect(read()).toEqual(['m1', 'ab', 'x']);
    expect(runs.list).toBe(2);
    expect(list.value[0]!.parts.map((p) => p.text)).toEqual(['ab', 'x', 'new']);
  });

  it('replaces the map on every list write and changes the URL map in place', () => {
    const store = useMessageStore();
    const before = store.messagesData;
    store.addMessage('s1', { info: info('m1'), parts: [] });
    expect(store.messagesData).not.toBe(before);
    store.setSessionCache('s1', [{ id: 'raw' }]);
    expect(store.getSessionCache('s1')).toEqual([{ id: 'raw' }]);
    store.clearSessionCache('s1');
    expect(store.getSessionCache('s1')).toEqual([]);

    const urls = store.sessionUrlMap;
    store.setSessionUrl('s1', 'http://127.0.0.1:1/a');
    store.setSessionUrl('s2', 'http://127.0.0.1:1/b');
    store.clearSessionUrl('s1');
    expect(store.sessionUrlMap).toBe(urls);
    expect({ ...store.sessionUrlMap }).toEqual({ s2: 'http://127.0.0.1:1/b' });
    store.clearAllSessionUrls();
    expect({ ...store.sessionUrlMap }).toEqual({});
  });
});
