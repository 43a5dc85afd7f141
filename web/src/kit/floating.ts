// A floating layer of a kit component: rendered at the top level of the page (so no
// clipping ancestor cuts it), placed next to its anchor inside the window, and placed
// again while it is open when the window or a scrolling ancestor moves the anchor.
import { computed, getCurrentInstance, nextTick, onBeforeUnmount, onDeactivated, onMounted, ref, watch, type Ref } from 'vue';
import { addPopupLayer, placePopup, type Placed, type Placement } from './popup';

export interface FloatingOptions {
  placement: Placement;
  /** Pixels between the anchor and the layer. */
  gap: number;
  /** The layer is at least as wide as its anchor (select lists). */
  matchWidth?: boolean;
}

/** Until it is measured the layer is laid out at the corner, unseen, at its natural size. */
const UNPLACED: Record<string, string> = { position: 'fixed', left: '0px', top: '0px', visibility: 'hidden' };

export function useFloating(
  anchor: Ref<HTMLElement | null>,
  layer: Ref<HTMLElement | null>,
  open: Ref<boolean>,
  options: () => FloatingOptions,
) {
  const placed = ref<Placed | null>(null);
  const anchorWidth = ref(0);

  function update(): void {
    const target = anchor.value;
    const element = layer.value;
    if (!open.value || !target || !element) return;
    const box = target.getBoundingClientRect();
    const { placement, gap, matchWidth } = options();
    anchorWidth.value = matchWidth ? box.width : 0;
    // scrollHeight is the whole content also while an earlier placement limits the height.
    const size = { width: element.offsetWidth, height: Math.max(element.offsetHeight, element.scrollHeight) };
    // A layer that takes no room (not laid out) stays on the side asked for.
    if (size.width === 0 && size.height === 0) {
      placed.value = { left: box.left, top: box.top + box.height + gap, placement };
      return;
    }
    const viewport = { width: document.documentElement.clientWidth || window.innerWidth, height: window.innerHeight };
    placed.value = placePopup(box, size, viewport, placement, gap);
  }

  let observer: ResizeObserver | undefined;
  const onMove = (): void => update();
  function listen(on: boolean): void {
    if (on) {
      window.addEventListener('resize', onMove);
      document.addEventListener('scroll', onMove, { capture: true, passive: true });
      if (typeof ResizeObserver !== 'undefined' && layer.value) {
        observer = new ResizeObserver(onMove);
        observer.observe(layer.value);
      }
    } else {
      window.removeEventListener('resize', onMove);
      document.removeEventListener('scroll', onMove, { capture: true });
      observer?.disconnect();
      observer = undefined;
    }
  }

  watch(
    [open, layer],
    async ([shown, element]) => {
      listen(false);
      placed.value = null;
      if (!shown || !element) return;
      await nextTick();
      // Closed or replaced meanwhile: the later run of this watcher has taken over.
      if (!open.value || layer.value !== element) return;
      update();
      listen(true);
    },
    { flush: 'post' },
  );
  onBeforeUnmount(() => listen(false));

  const style = computed<Record<string, string>>(() => {
    const at = placed.value;
    const width: Record<string, string> = anchorWidth.value ? { minWidth: `${anchorWidth.value}px` } : {};
    if (!at) return { ...UNPLACED, ...width };
    const own: Record<string, string> = { position: 'fixed', left: `${at.left}px`, top: `${at.top}px`, ...width };
    if (at.maxHeight !== undefined) {
      own.maxHeight = `${at.maxHeight}px`;
      own.overflowY = 'auto';
    }
    return own;
  });
  /** The side the layer shows on, for its arrow and class. */
  const shownPlacement = computed(() => placed.value?.placement ?? options().placement);

  return { style, placement: shownPlacement, update };
}

/**
 * Lets `closeAllPopups` dismiss this component's layer while it is mounted. A page kept alive
 * while another shows dismisses it too: its layer lives at the top level, not in the page.
 */
export function useDismissal(dismiss: () => void): void {
  if (!getCurrentInstance()) return;
  let remove: (() => void) | undefined;
  onMounted(() => (remove = addPopupLayer(dismiss)));
  onBeforeUnmount(() => remove?.());
  onDeactivated(dismiss);
}
