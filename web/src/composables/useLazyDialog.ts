// A dialog loaded on its first opening: the host renders it once `used` is set, and the
// opening waits until the loaded component is there.
import { ref, shallowRef, watch } from 'vue';

export interface OpenableDialog<A extends unknown[]> {
  open: (...args: A) => void;
}

export function useLazyDialog<A extends unknown[] = []>() {
  const used = ref(false);
  const dialog = shallowRef<OpenableDialog<A> | null>(null);
  let pending: A | null = null;

  watch(dialog, (loaded) => {
    if (!loaded || !pending) return;
    const args = pending;
    pending = null;
    loaded.open(...args);
  });

  function open(...args: A): void {
    if (dialog.value) {
      dialog.value.open(...args);
      return;
    }
    pending = args;
    used.value = true;
  }

  return { used, dialog, open };
}
