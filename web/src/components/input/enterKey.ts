// What Enter does in the composer's text box.

export interface EnterKeyEvent {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

/** "send", "break" (a line break at the caret), "nothing" (the key is swallowed), or null (not ours). */
export type EnterAction = 'send' | 'break' | 'nothing' | null;

/**
 * With `enterBreak` false, Enter sends and Ctrl, Meta or Shift with Enter breaks the
 * line; with `enterBreak` true, the reverse. A send of a blank text does nothing.
 * Keys of an input-method composition are left to the input method.
 */
export function enterAction(event: EnterKeyEvent, enterBreak: boolean, text: string): EnterAction {
  if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return null;
  const modified = Boolean(event.ctrlKey || event.metaKey || event.shiftKey);
  const action = modified === enterBreak ? 'send' : 'break';
  if (action === 'send' && text.trim() === '') return 'nothing';
  return action;
}

/** True while a conversation's status says an answer is under way. */
export function isRunningStatus(status: string | null | undefined): boolean {
  return Boolean(status) && status !== 'idle';
}
