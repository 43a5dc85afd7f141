// The single confirmation dialog. Title and content are shown as text; markup
// the program itself needs goes through `render`, with outside values as text.
import { defineComponent, h, reactive, render as renderVNode, type AppContext, type VNode, type VNodeChild } from 'vue';
import { safeSetTimeout } from '../utils/timers';
import ConfirmModal from './components/ConfirmModal.vue';
import { closeAllPopups } from './popup';

export interface ConfirmOptions {
  title?: string;
  content?: string;
  /** Draws the body; receives the render function `h`. */
  render?: (hyperscript: typeof h) => VNodeChild;
  okText?: string;
  cancelText?: string;
  width?: number | string;
  /** OK only shows a spinner; the page then calls remove() or cancelLoading(). */
  loading?: boolean;
  onOk?: () => void;
  onCancel?: () => void;
}

/** Time from the start of closing until the dialog is removed. */
export const CONFIRM_REMOVE_DELAY = 300;

interface Instance {
  host: HTMLElement;
  state: { visible: boolean; buttonLoading: boolean; options: ConfirmOptions };
  closing: boolean;
}

let appContext: AppContext | null = null;
let instance: Instance | null = null;

/** Lets the dialog use the application's global components. */
export function setModalAppContext(context: AppContext | null): void {
  appContext = context;
}

function mount(state: Instance['state'], host: HTMLElement): void {
  // A host component, so the dialog re-renders as the state changes.
  const Host = defineComponent({
    name: 'EConfirmHost',
    setup: () => () =>
      h(ConfirmModal, {
        visible: state.visible,
        buttonLoading: state.buttonLoading,
        title: state.options.title,
        content: state.options.content,
        body: state.options.render ? () => state.options.render!(h) : undefined,
        okText: state.options.okText,
        cancelText: state.options.cancelText,
        width: state.options.width,
        onOk: () => {
          const { onOk, loading } = state.options;
          if (loading) {
            state.buttonLoading = true;
            onOk?.();
            return;
          }
          close();
          onOk?.();
        },
        onCancel: () => {
          const { onCancel } = state.options;
          close();
          onCancel?.();
        },
      }),
  });
  const vnode: VNode = h(Host);
  vnode.appContext = appContext;
  renderVNode(vnode, host);
}

function close(): void {
  const current = instance;
  if (!current || current.closing) return;
  current.closing = true;
  current.state.visible = false;
  current.state.buttonLoading = false;
  safeSetTimeout(() => {
    renderVNode(null, current.host);
    current.host.remove();
    if (instance === current) instance = null;
  }, CONFIRM_REMOVE_DELAY);
}

function confirm(options: ConfirmOptions): void {
  // The question comes first: no hover card or tooltip may stay above it or open over it.
  closeAllPopups();
  if (instance && !instance.closing) {
    // One dialog at a time: a new request takes over the open one.
    instance.state.options = options;
    instance.state.buttonLoading = false;
    return;
  }
  const host = document.createElement('div');
  document.body.appendChild(host);
  const state = reactive({ visible: true, buttonLoading: false, options }) as Instance['state'];
  instance = { host, state, closing: false };
  mount(state, host);
}

/** The confirmation service. */
export const $Modal = {
  confirm,
  /** Closes the open confirmation; does nothing without one. */
  remove: (): void => close(),
  /** Stops the OK button's spinner; does nothing without a dialog. */
  cancelLoading: (): void => {
    if (instance) instance.state.buttonLoading = false;
  },
};
