// Operations on the window this page runs in. The about window may show, hide,
// close and focus itself; the main window may not (the shell refuses those).
import { facilityCommands } from './commands';
import { currentWindowLabel, type UnlistenFn } from './core';
import { listen } from './events';

/** The window this page runs in. */
export interface CurrentWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  /** Starts moving the window with the pointer press in progress. */
  startDragging(): Promise<void>;
  /** Asks the desktop to draw attention to the window. */
  requestUserAttention(): Promise<void>;
  /** Calls `handler` whenever this window gains or loses the focus. */
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
}

/** Event the shell sends to a window's page when its focus changes. */
export const focusChangedEvent = 'window-focus-changed';

function command(name: keyof typeof facilityCommands.window): () => Promise<void> {
  return facilityCommands.window[name];
}

/** A handle on the calling window. */
export function currentWindow(): CurrentWindow {
  return {
    label: currentWindowLabel(),
    show: command('show'),
    hide: command('hide'),
    close: command('close'),
    setFocus: command('set_focus'),
    startDragging: command('start_dragging'),
    requestUserAttention: command('request_user_attention'),
    onFocusChanged: (handler) => onFocusChanged(handler),
  };
}

/** Calls `handler` whenever the calling window gains or loses the focus. */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<{ focused: boolean }>(focusChangedEvent, (e) => handler(e.payload.focused === true));
}

/** Attribute that marks an element whose empty parts move the window. */
export const dragRegionAttribute = 'data-drag-region';

// Presses on these keep their own meaning inside a drag region.
const interactive = 'button, a, input, textarea, select, [contenteditable]:not([contenteditable="false"])';

/**
 * Makes a primary-button press on an element marked `data-drag-region` move the
 * window, except on controls and editable text inside it. Returns the function that undoes it.
 */
export function installDragRegions(root: Document = document): () => void {
  const onPress = (event: MouseEvent): void => {
    if (event.button !== 0 || event.defaultPrevented) return;
    const start = event.target;
    if (!(start instanceof Element)) return;
    const region = start.closest(`[${dragRegionAttribute}]`);
    if (region === null) return;
    const control = start.closest(interactive);
    if (control !== null && region.contains(control)) return;
    if (start instanceof HTMLElement && start.isContentEditable) return;
    facilityCommands.window.start_dragging().catch((error: unknown) => {
      console.warn('[window] 拖动窗口失败:', error);
    });
  };
  root.addEventListener('mousedown', onPress);
  return () => root.removeEventListener('mousedown', onPress);
}
