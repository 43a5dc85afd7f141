import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { usePopupQueueStore, type PopupPriority } from './popupQueue';

type Step = ['enqueue', string, PopupPriority] | ['dequeue', string];

const ids: Record<string, PopupPriority> = {
  'update-dialog': 'high',
  'diagnostics-dialog': 'normal',
  'guide-tour': 'low',
  'missed-tasks-modal': 'normal',
  'user-select-modal': 'high',
};

interface Case {
  name: string;
  script: Step[];
  shown: string[];
  active: string | null;
  queue: string[];
}

const cases: Case[] = [
  {
    name: 'a lower popup on screen holds back a higher one until dequeued',
    script: [['enqueue', 'guide-tour', 'low'], ['enqueue', 'update-dialog', 'high'], ['dequeue', 'guide-tour']],
    shown: ['guide-tour', 'update-dialog'],
    active: 'update-dialog',
    queue: ['update-dialog'],
  },
  {
    name: 'the first popup opens, the next after it is dequeued',
    script: [['enqueue', 'update-dialog', 'high'], ['enqueue', 'diagnostics-dialog', 'normal']],
    shown: ['update-dialog'],
    active: 'update-dialog',
    queue: ['update-dialog', 'diagnostics-dialog'],
  },
  {
    name: 'then dequeuing it opens the diagnostics dialog',
    script: [['enqueue', 'update-dialog', 'high'], ['enqueue', 'diagnostics-dialog', 'normal'], ['dequeue', 'update-dialog']],
    shown: ['update-dialog', 'diagnostics-dialog'],
    active: 'diagnostics-dialog',
    queue: ['diagnostics-dialog'],
  },
  {
    name: 'an id enqueued twice is shown once',
    script: [['enqueue', 'guide-tour', 'low'], ['enqueue', 'guide-tour', 'low'], ['dequeue', 'guide-tour'], ['enqueue', 'update-dialog', 'high']],
    shown: ['guide-tour', 'update-dialog'],
    active: 'update-dialog',
    queue: ['update-dialog'],
  },
  {
    name: 'dequeue of an unknown id does nothing',
    script: [['enqueue', 'guide-tour', 'low'], ['dequeue', 'nothing-here']],
    shown: ['guide-tour'],
    active: 'guide-tour',
    queue: ['guide-tour'],
  },
  {
    name: 'waiting entries are ordered by rank, equal ranks by arrival',
    script: [
      ['enqueue', 'guide-tour', 'low'],
      ['enqueue', 'missed-tasks-modal', 'normal'],
      ['enqueue', 'diagnostics-dialog', 'normal'],
      ['enqueue', 'user-select-modal', 'high'],
      ['dequeue', 'guide-tour'],
      ['dequeue', 'user-select-modal'],
    ],
    shown: ['guide-tour', 'user-select-modal', 'missed-tasks-modal'],
    active: 'missed-tasks-modal',
    queue: ['missed-tasks-modal', 'diagnostics-dialog'],
  },
];

describe('popup queue', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it.each(cases)('$name', ({ script, shown, active, queue }) => {
    const store = usePopupQueueStore();
    const seen: string[] = [];
    for (const step of script) {
      if (step[0] === 'enqueue') {
        const [, id, priority] = step;
        store.enqueue({ id, priority, show: () => seen.push(id) });
      } else store.dequeue(step[1]);
    }
    expect(seen).toEqual(shown);
    expect(store.currentActiveId).toBe(active);
    expect(store.hasActivePopup).toBe(active !== null);
    expect(store.queue.map((e) => e.id)).toEqual(queue);
    for (const id of Object.keys(ids)) expect(store.isInQueue(id)).toBe(queue.includes(id));
  });
});
