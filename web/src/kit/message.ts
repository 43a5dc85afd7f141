// Toasts near the top of the window. The content is always shown as text: pages
// pass server and engine texts and user values into it.
import { h, render } from 'vue';
import { safeSetTimeout } from '../utils/timers';
import EIcon from './components/Icon.vue';

export type MessageType = 'success' | 'error' | 'warning' | 'info';

export interface MessageOptions {
  content: string;
  /** Seconds; 0 keeps the toast until it is removed. */
  duration?: number;
  closable?: boolean;
  onClose?: () => void;
}

const DEFAULT_DURATION = 1.5;

let container: HTMLElement | null = null;

function ensureContainer(): HTMLElement {
  if (container && container.isConnected) return container;
  container = document.createElement('div');
  container.className = 'vexlo-message';
  container.style.top = '24px';
  document.body.appendChild(container);
  return container;
}

function show(type: MessageType, input: string | MessageOptions): () => void {
  const options: MessageOptions = typeof input === 'string' ? { content: input } : input;
  const host = ensureContainer();
  const notice = document.createElement('div');
  notice.className = `vexlo-message-notice vexlo-message-${type}`;
  // The kit's icons are components, each mounted in a holder of its own and unmounted with
  // the toast.
  const holders: HTMLElement[] = [];
  const iconIn = (holder: HTMLElement, name: string, className: string): HTMLElement => {
    render(h(EIcon, { type: name, class: className }), holder);
    holders.push(holder);
    return holder;
  };
  const text = document.createElement('span');
  text.className = 'vexlo-message-content';
  text.textContent = String(options.content ?? '');
  notice.append(iconIn(document.createElement('span'), type, 'vexlo-message-icon'), text);

  let removed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const remove = (): void => {
    if (removed) return;
    removed = true;
    if (timer !== undefined) clearTimeout(timer);
    notice.remove();
    for (const holder of holders) render(null, holder);
    options.onClose?.();
  };
  if (options.closable) {
    const close = document.createElement('a');
    close.className = 'vexlo-message-close';
    close.addEventListener('click', remove);
    notice.append(iconIn(close, 'close', ''));
  }
  host.appendChild(notice);
  const duration = options.duration ?? DEFAULT_DURATION;
  if (duration !== 0) timer = safeSetTimeout(remove, duration * 1000);
  return remove;
}

/** The toast service. Each method returns the function that removes its toast. */
export const $Message = {
  success: (input: string | MessageOptions) => show('success', input),
  error: (input: string | MessageOptions) => show('error', input),
  warning: (input: string | MessageOptions) => show('warning', input),
  info: (input: string | MessageOptions) => show('info', input),
};
