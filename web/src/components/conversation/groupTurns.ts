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
