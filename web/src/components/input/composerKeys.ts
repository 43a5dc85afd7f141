// What a key in the composer's text box does, in this order: an input-method
// composition stops the hint rotation; ArrowUp and ArrowDown walk the
// conversation's input history (newest first), with the text typed before the
// walk parked until it comes back; Enter sends or breaks the line; Tab on the
// landing page takes the current hint.
import { enterAction, type EnterAction, type EnterKeyEvent } from './enterKey';

export interface ComposerKeyContext {
  /** A conversation is open and `backOpen` is on. */
  historyEnabled: boolean;
  history: readonly string[];
  /** -1 while not walking; else the entry shown. */
  historyIndex: number;
  parked: string;
  text: string;
  /** Caret (selection start and end) in the text box. */
  selectionStart: number;
  selectionEnd: number;
  enterBreak: boolean;
  isInputPage: boolean;
}

/** A move through the history: `take` keeps the key from the text box. */
export interface HistoryStep {
  take: boolean;
  index: number;
  parked: string;
  /** The text to show, when it changes. */
  text?: string;
}

export interface ComposerKeyAction {
  stopHints: boolean;
  /** Set when the key moves through (or leaves) the history. */
  history?: HistoryStep;
  /** Set when the key is an Enter the composer handles. */
  enter?: Exclude<EnterAction, null>;
  /** Tab on the landing page's empty text: put the current hint in. */
  useHint?: boolean;
}

function historyStep(key: string, context: ComposerKeyContext): HistoryStep | null {
  const { history, historyIndex: index, parked, text } = context;
  if (!context.historyEnabled || history.length === 0) return null;
  if (key === 'ArrowUp') {
    if (text.includes('\n') && context.selectionStart !== 0) return null;
    if (index === -1) return { take: true, index: 0, parked: text, text: history[0] };
    const older = Math.min(index + 1, history.length - 1);
    return { take: true, index: older, parked, text: history[older] };
  }
  if (key === 'ArrowDown' && index !== -1) {
    const atEnd = context.selectionStart === text.length && context.selectionEnd === text.length;
    if (!atEnd) return { take: false, index: -1, parked };
    if (index === 0) return { take: true, index: -1, parked: '', text: parked };
    return { take: true, index: index - 1, parked, text: history[index - 1] };
  }
  return null;
}

const COMPOSER_KEYS = new Set(['ArrowUp', 'ArrowDown', 'Enter', 'Tab']);

/**
 * Whether the composer may do anything with the key: every other key goes to the text box as
 * it is, without the context (the caret, the history) read for it.
 */
export function composerHandlesKey(event: EnterKeyEvent): boolean {
  return COMPOSER_KEYS.has(event.key) || Boolean(event.isComposing) || event.keyCode === 229;
}

/** The composer's answer to a key; an empty action leaves the key to the text box. */
export function composerKeyAction(event: EnterKeyEvent, context: ComposerKeyContext): ComposerKeyAction {
  const action: ComposerKeyAction = { stopHints: Boolean(event.isComposing) || event.keyCode === 229 };
  const step = historyStep(event.key, context);
  if (step) {
    action.history = step;
    if (step.take) return action;
  }
  const enter = enterAction(event, context.enterBreak, context.text);
  if (enter !== null) {
    action.enter = enter;
    return action;
  }
  if (event.key === 'Tab' && context.isInputPage && context.text === '') action.useHint = true;
  return action;
}
