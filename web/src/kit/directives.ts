// Layout and text helpers as directives, each setting one style from its value;
// numbers are pixels.
import type { Directive, ObjectDirective } from 'vue';

function px(value: unknown): string {
  return typeof value === 'number' ? `${value}px` : String(value ?? '');
}

function styleDirective(apply: (el: HTMLElement, value: unknown) => void): ObjectDirective<HTMLElement, unknown> {
  return {
    mounted: (el, binding) => apply(el, binding.value),
    updated: (el, binding) => apply(el, binding.value),
  };
}

const resizeObservers = new WeakMap<HTMLElement, ResizeObserver>();

/** Calls its function with the element whenever the element's size changes. */
const resize: ObjectDirective<HTMLElement, (el: HTMLElement) => void> = {
  mounted(el, binding) {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => binding.value?.(el));
    observer.observe(el);
    resizeObservers.set(el, observer);
  },
  unmounted(el) {
    resizeObservers.get(el)?.disconnect();
    resizeObservers.delete(el);
  },
};

const scrollHandlers = new WeakMap<HTMLElement, () => void>();
/** Distance from the bottom at which more content is asked for. */
const INFINITE_SCROLL_DISTANCE = 20;

/** Calls its function when the element is scrolled to near its bottom. */
const infiniteScroll: ObjectDirective<HTMLElement, () => void> = {
  mounted(el, binding) {
    const handler = (): void => {
      if (el.scrollHeight - el.scrollTop - el.clientHeight <= INFINITE_SCROLL_DISTANCE) binding.value?.();
    };
    scrollHandlers.set(el, handler);
    el.addEventListener('scroll', handler);
  },
  unmounted(el) {
    const handler = scrollHandlers.get(el);
    if (handler) el.removeEventListener('scroll', handler);
    scrollHandlers.delete(el);
  },
};

export const directives: Record<string, Directive> = {
  display: styleDirective((el, v) => (el.style.display = String(v ?? ''))),
  width: styleDirective((el, v) => (el.style.width = px(v))),
  height: styleDirective((el, v) => (el.style.height = px(v))),
  margin: styleDirective((el, v) => (el.style.margin = px(v))),
  padding: styleDirective((el, v) => (el.style.padding = px(v))),
  font: styleDirective((el, v) => (el.style.fontSize = px(v))),
  color: styleDirective((el, v) => (el.style.color = String(v ?? ''))),
  'bg-color': styleDirective((el, v) => (el.style.backgroundColor = String(v ?? ''))),
  'line-clamp': styleDirective((el, v) => {
    el.style.overflow = 'hidden';
    el.style.display = '-webkit-box';
    el.style.setProperty('-webkit-box-orient', 'vertical');
    el.style.setProperty('-webkit-line-clamp', String(v ?? ''));
  }),
  resize: resize as Directive,
  InfiniteScroll: infiniteScroll as Directive,
};
