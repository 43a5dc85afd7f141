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
  /** Moves the window with the pointer once the press in progress turns into a drag (a click moves nothing). */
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

/**
 * Attribute that marks an element a press on which has a meaning of its own: the kit puts it on
 * its clickable parts and on every floating layer; a page puts it on an element whose click
 * handler the markup does not show otherwise (an overlay that closes a menu).
 */
export const interactiveAttribute = 'data-interactive';

// What a press means something on: form controls, links, ARIA widgets and their containers
// (menus, lists of options, dialogs, tooltips), anything focusable, and what carries the mark.
const interactive = [
  'button',
  'a',
  'input',
  'textarea',
  'select',
  'label',
  'summary',
  'iframe',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]:not([tabindex="-1"])',
  ...[
    'button',
    'link',
    'checkbox',
    'radio',
    'switch',
    'tab',
    'slider',
    'spinbutton',
    'textbox',
    'combobox',
    'searchbox',
    'option',
    'treeitem',
    'menuitem',
    'menuitemcheckbox',
    'menuitemradio',
    'menu',
    'menubar',
    'listbox',
    'dialog',
    'alertdialog',
    'tooltip',
  ].map((role) => `[role="${role}"]`),
  `[${interactiveAttribute}]`,
].join(', ');

/** Whether a press on `target` belongs to a control, a menu entry or a pop-up rather than to a drag region around it. */
export function isInteractiveTarget(target: Element, region: Element): boolean {
  const control = target.closest(interactive);
  if (control !== null && region.contains(control)) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

/**
 * Makes a primary-button press on an element marked `data-drag-region` move the window once it
 * turns into a drag (the shell watches the pointer from the press on), unless what is under the
 * pointer is interactive (see `isInteractiveTarget`). Returns the function that undoes it.
 */
export function installDragRegions(root: Document = document): () => void {
  const onPress = (event: MouseEvent): void => {
    if (event.button !== 0 || event.defaultPrevented) return;
    const start = event.target;
    if (!(start instanceof Element)) return;
    const region = start.closest(`[${dragRegionAttribute}]`);
    if (region === null || isInteractiveTarget(start, region)) return;
    facilityCommands.window.start_dragging().catch((error: unknown) => {
      console.warn('[window] 拖动窗口失败:', error);
    });
  };
  root.addEventListener('mousedown', onPress);
  return () => root.removeEventListener('mousedown', onPress);
}
