// v-safe-html: sets an element's markup after sanitising it.
import DOMPurify from 'dompurify';
import type { ObjectDirective } from 'vue';

const KEPT_ATTRIBUTES = ['target', 'href', 'style', 'class', 'contenteditable', 'src'];

/** The markup with scripts, handlers and dangerous URLs removed. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { ADD_ATTR: KEPT_ATTRIBUTES });
}

function apply(el: HTMLElement, value: unknown): void {
  el.innerHTML = sanitizeHtml(value === null || value === undefined ? '' : String(value));
}

export const safeHtml: ObjectDirective<HTMLElement, unknown> = {
  mounted: (el, binding) => apply(el, binding.value),
  updated: (el, binding) => {
    if (binding.value !== binding.oldValue) apply(el, binding.value);
  },
};
