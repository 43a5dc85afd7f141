// Messages into turns: each user message with the assistant messages after it.
import type { MessageEntry } from '../../stores/message';

export interface Turn {
  /** The user message's id, else the first assistant message's. */
  id: string;
  userMessage: MessageEntry | null;
  assistantMessages: MessageEntry[];
}

export function groupTurns(messages: readonly MessageEntry[]): Turn[] {
  const turns: Turn[] = [];
  let open: Turn | null = null;
  for (const message of messages) {
    if (message.info.role === 'user') {
      open = { id: message.info.id, userMessage: message, assistantMessages: [] };
      turns.push(open);
    } else if (open) {
      open.assistantMessages.push(message);
    } else {
      open = { id: message.info.id, userMessage: null, assistantMessages: [message] };
      turns.push(open);
    }
  }
  return turns;
}

/**
 * `next` with every turn that holds the same messages as in `previous` replaced by
 * that earlier turn, and `previous` itself when nothing differs: a turn whose
 * messages did not change keeps its props, so it is not drawn again.
 */
export function keepUnchangedTurns(previous: readonly Turn[] | undefined, next: Turn[]): Turn[] {
  if (!previous || previous.length === 0) return next;
  const earlier = new Map(previous.map((turn) => [turn.id, turn]));
  let same = previous.length === next.length;
  const kept = next.map((turn, at) => {
    const before = earlier.get(turn.id);
    const unchanged =
      before !== undefined &&
      before.userMessage === turn.userMessage &&
      before.assistantMessages.length === turn.assistantMessages.length &&
      before.assistantMessages.every((message, i) => message === turn.assistantMessages[i]);
    if (!unchanged || previous[at] !== before) same = false;
    return unchanged ? before : turn;
  });
  return same ? (previous as Turn[]) : kept;
}
