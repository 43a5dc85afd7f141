// One popup on screen at a time, chosen by priority; owners dequeue their id
// when their popup closes, which opens the next.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';

export type PopupPriority = 'critical' | 'high' | 'normal' | 'low';

export const PRIORITY_RANK: Record<PopupPriority, number> = { critical: 4, high: 3, normal: 2, low: 1 };

/** The popup ids in use and their priorities. */
export const POPUPS = {
  updateDialog: { id: 'update-dialog', priority: 'high' },
  diagnosticsDialog: { id: 'diagnostics-dialog', priority: 'normal' },
  userSelectModal: { id: 'user-select-modal', priority: 'high' },
  missedTasksModal: { id: 'missed-tasks-modal', priority: 'normal' },
  guideTour: { id: 'guide-tour', priority: 'low' },
} as const satisfies Record<string, { id: string; priority: PopupPriority }>;

export interface PopupEntry {
  id: string;
  priority: PopupPriority;
  show: () => void;
}

export const usePopupQueueStore = defineStore('popupQueue', () => {
  const queue = ref<PopupEntry[]>([]);
  const currentActiveId = ref<string | null>(null);
  const hasActivePopup = computed(() => currentActiveId.value !== null);

  function isActive(id: string): boolean {
    return currentActiveId.value === id;
  }

  function isInQueue(id: string): boolean {
    return isActive(id) || queue.value.some((entry) => entry.id === id);
  }

  function processNext(): void {
    if (currentActiveId.value !== null) return;
    const next = queue.value[0];
    if (!next) return;
    currentActiveId.value = next.id;
    next.show();
  }

  function enqueue(entry: PopupEntry): void {
    if (isInQueue(entry.id)) return;
    // A stable sort keeps arrival order among equal ranks.
    queue.value = [...queue.value, entry].sort((a, b) => PRIORITY_RANK[b.priority] - PRIORITY_RANK[a.priority]);
    processNext();
  }

  function dequeue(id: string): void {
    if (!isInQueue(id)) return;
    if (currentActiveId.value === id) currentActiveId.value = null;
    queue.value = queue.value.filter((entry) => entry.id !== id);
    processNext();
  }

  return { queue, currentActiveId, hasActivePopup, enqueue, dequeue, processNext, isActive, isInQueue };
});
