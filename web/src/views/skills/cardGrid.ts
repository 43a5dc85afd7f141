// A card grid that grows by pages into thousands of cards draws only the rows of cards
// on screen plus a margin, between two spacers that keep the scroll height of the whole.
// Below a few pages every card is drawn, and so is a grid not laid out (yet). Rows are measured as they are drawn; rows not
// drawn yet are taken to be as high as the measured ones on average.
import { computed, nextTick, onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref } from 'vue';
import { gridWindow } from '../../kit/components/virtualWindow';

/** Grids of at most this many cards draw every card. */
export const GRID_WINDOW_FROM = 100;
/** Pixels drawn above and below the visible part of the grid. */
const GRID_MARGIN = 600;
/** A row's height and gap before one has been measured. */
const PITCH_ESTIMATE = 183;

export interface CardGrid {
  /** The scrolling grid element. */
  element: Ref<HTMLElement | null>;
  /** The cards to draw, as [start, end) of the list, and the spacers' heights around them. */
  range: Ref<{ start: number; end: number; before: number; after: number }>;
  /** To be called on the grid's scroll events. */
  onScroll(): void;
}

/** The window over a grid of `count()` cards, each of class `cardClass`. */
export function useCardGrid(count: () => number, cardClass: string): CardGrid {
  const element = ref<HTMLElement | null>(null);
  /** Whether the grid has been laid out and measured: until then every card is drawn. */
  const laidOut = ref(false);
  const columns = ref(1);
  const gap = ref(0);
  const scrollTop = ref(0);
  const viewport = ref(0);
  /** Measured pitch per row (0: not drawn yet). */
  const pitches = shallowRef<number[]>([]);

  const range = computed(() => {
    const cards = count();
    if (!laidOut.value) return { start: 0, end: cards, before: 0, after: 0 };
    const rows = Math.ceil(cards / columns.value);
    const known = pitches.value;
    let sum = 0;
    let measured = 0;
    for (const pitch of known) {
      if (pitch > 0) {
        sum += pitch;
        measured++;
      }
    }
    const estimate = measured > 0 ? sum / measured : PITCH_ESTIMATE;
    const all = Array.from({ length: rows }, (_, row) => known[row] || estimate);
    return gridWindow(cards, columns.value, all, gap.value, scrollTop.value, viewport.value, GRID_MARGIN, GRID_WINDOW_FROM);
  });

  function measure(): void {
    const grid = element.value;
    // A grid on a tab that is not shown has no size: it is measured when it shows.
    if (!grid || grid.clientWidth === 0) return;
    // The cards on screen are those of the window before anything below changes it.
    const drawnFrom = range.value.start;
    const style = getComputedStyle(grid);
    const tracks = style.gridTemplateColumns.split(' ').filter((track) => track.endsWith('px')).length;
    const nextColumns = Math.max(1, tracks);
    const rows = Math.ceil(count() / nextColumns);
    gap.value = parseFloat(style.rowGap) || 0;
    viewport.value = grid.clientHeight;
    scrollTop.value = grid.scrollTop;
    const next = columns.value === nextColumns ? pitches.value.slice(0, rows) : [];
    let changed = !laidOut.value || next.length !== pitches.value.length;
    columns.value = nextColumns;
    laidOut.value = true;
    const heights = new Map<number, number>();
    grid.querySelectorAll<HTMLElement>(`:scope > .${cardClass}`).forEach((card, offset) => {
      const row = Math.floor((drawnFrom + offset) / nextColumns);
      heights.set(row, Math.max(heights.get(row) ?? 0, card.offsetHeight));
    });
    for (const [row, height] of heights) {
      const pitch = height + gap.value;
      if (row < rows && next[row] !== pitch) {
        next[row] = pitch;
        changed = true;
      }
    }
    if (changed) pitches.value = next;
  }

  const remeasure = (): void => void nextTick(measure);

  // Fewer cards than before (a reload, a card removed): the rows hold other cards now.
  watch(count, (now, before) => {
    if (now < before) pitches.value = [];
    remeasure();
  });
  watch(() => [range.value.start, range.value.end], remeasure);

  let watcher: ResizeObserver | null = null;
  onMounted(() => {
    measure();
    if (typeof ResizeObserver !== 'undefined' && element.value) {
      watcher = new ResizeObserver(measure);
      watcher.observe(element.value);
    }
  });
  onBeforeUnmount(() => watcher?.disconnect());

  return {
    element,
    range,
    onScroll() {
      scrollTop.value = element.value?.scrollTop ?? 0;
    },
  };
}
