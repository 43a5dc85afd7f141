// Toasts near the top of the window. The content is always shown as text: pages
// pass server and engine texts and user values into it.
import { safeSetTimeout } from '../utils/timers';

export type MessageType = 'success' | 'error' | 'warning' | 'info';

export interface MessageOptions {
  content: string;
  /** Seconds; 0 keeps the toast until it is removed. */
  duration?: number;
  closable?: boolean;
  onClose?: () => void;
}

const DEFAULT_DURATION = 1.5;
const glyphs: Record<MessageType, string> = { success: '✓', error: '✕', warning: '!', info: 'i' };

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
  const icon = document.createElement('i');
  icon.className = `vexlo-icon vexlo-message-icon vexlo-icon-${type}`;
  icon.textContent = glyphs[type];
  const text = document.createElement('span');
  text.className = 'vexlo-message-content';
  text.textContent = String(options.content ?? '');
  notice.append(icon, text);

  let removed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const remove = (): void => {
    if (removed) return;
    removed = true;
    if (timer !== undefined) clearTimeout(timer);
    notice.remove();
    options.onClose?.();
  };
  if (options.closable) {
    const close = document.createElement('a');
    close.className = 'vexlo-message-close vexlo-icon vexlo-icon-close';
    close.textContent = '×';
    close.addEventListener('click', remove);
    notice.append(close);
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
