// One tooltip for the many elements of a long list. Each element names its text in `data-tip`
// (with `data-tip-cut`, the text shows only while the element's own text is cut short, as for a
// label that does not fit; with `data-tip-placement`, the side it shows on). The list's container
// hands its pointer events here and holds one `ETooltip` bound to the state, so a row carries no
// tooltip component of its own: building a screenful of rows with two tooltips each cost many
// times what the rows themselves did.
import { onBeforeUnmount, ref, shallowRef } from 'vue';
import { safeSetTimeout } from '../utils/timers';
import { useDismissal } from './floating';
import type { Placement } from './popup';

/** Pointer delays before showing and hiding, as the kit's tooltip has them. */
const SHOW_DELAY = 100;
const HIDE_DELAY = 100;

/** The state of one tooltip shared by a container's elements, and the handlers that drive it. */
export function useHoverTip(defaultPlacement: Placement = 'top') {
  const target = shallowRef<HTMLElement | null>(null);
  const text = ref('');
  const placement = ref<Placement>(defaultPlacement);
  // The element under the pointer that the timer acts for.
  let under: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  function stopTimer(): void {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function show(element: HTMLElement | null): void {
    const cutOnly = element?.hasAttribute('data-tip-cut') ?? false;
    if (!element || !element.isConnected || (cutOnly && element.scrollWidth <= element.clientWidth)) {
      target.value = null;
      return;
    }
    text.value = element.dataset.tip ?? '';
    placement.value = (element.dataset.tipPlacement as Placement | undefined) ?? defaultPlacement;
    target.value = element;
  }

  function pointAt(element: HTMLElement | null): void {
    if (element === under) return;
    under = element;
    stopTimer();
    timer = safeSetTimeout(
      () => {
        timer = undefined;
        show(under);
      },
      element ? SHOW_DELAY : HIDE_DELAY,
    );
  }

  /** The container's `mouseover`: the pointer came onto one of its elements. */
  function over(event: MouseEvent): void {
    pointAt(event.target instanceof Element ? event.target.closest<HTMLElement>('[data-tip]') : null);
  }

  /** The container's `mouseleave`. */
  function leave(): void {
    pointAt(null);
  }

  /** Hides the tooltip at once (the pointer left the container, the list scrolled or changed). */
  function hide(): void {
    stopTimer();
    under = null;
    target.value = null;
  }

  /**
   * The container's scroll (captured): a list that reuses its rows may now show another item in
   * the element a tooltip is at, so a shown tooltip goes. One about to show stays due: it reads
   * its element when it shows.
   */
  function scrolled(): void {
    if (target.value !== null) hide();
  }

  useDismissal(hide);
  onBeforeUnmount(stopTimer);

  return { target, text, placement, over, leave, scrolled, hide };
}
