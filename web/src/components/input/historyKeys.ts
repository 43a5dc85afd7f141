// ArrowUp and ArrowDown in the composer walk the conversation's input history,
// newest first, with the text typed before the walk parked until it comes back.

export interface HistoryKeyEvent {
  key: string;
}

export interface HistoryContext {
  /** A conversation is open, `backOpen` is on and its history has entries. */
  enabled: boolean;
  history: readonly string[];
  /** -1 while not walking; else the entry shown. */
  index: number;
  parked: string;
  text: string;
  /** Caret (selection start and end) in the text box. */
  selectionStart: number;
  selectionEnd: number;
}

/** What the key does: `take` keeps the key from the text box. */
export interface HistoryStep {
  take: boolean;
  index: number;
  parked: string;
  /** The text to show, when it changes. */
  text?: string;
}

/** The history step for a key, or null when the history leaves the key alone. */
export function historyStep(event: HistoryKeyEvent, context: HistoryContext): HistoryStep | null {
  const { enabled, history, index, parked, text } = context;
  if (!enabled || history.length === 0) return null;
  if (event.key === 'ArrowUp') {
    if (text.includes('\n') && context.selectionStart !== 0) return null;
    if (index === -1) return { take: true, index: 0, parked: text, text: history[0] };
    const older = Math.min(index + 1, history.length - 1);
    return { take: true, index: older, parked, text: history[older] };
  }
  if (event.key === 'ArrowDown' && index !== -1) {
    const atEnd = context.selectionStart === text.length && context.selectionEnd === text.length;
    if (!atEnd) return { take: false, index: -1, parked };
    if (index === 0) return { take: true, index: -1, parked: '', text: parked };
    return { take: true, index: index - 1, parked, text: history[index - 1] };
  }
  return null;
}
