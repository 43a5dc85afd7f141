// Dialogs answered from queues the test fills (`state.dialogAnswers`); a dialog
// with nothing queued is cancelled, as a user closing it would: null for open and
// save, false for ask and confirm. Every dialog shown is recorded.
import { member, type BackendContext, type BackendHandler, type DialogKind } from './context';

const CANCELLED: Record<DialogKind, unknown> = { open: null, save: null, ask: false, confirm: false, message: null };

export function dialogHandlers({ state }: BackendContext): Record<string, BackendHandler> {
  const handlers: Record<string, BackendHandler> = {};
  for (const kind of Object.keys(CANCELLED) as DialogKind[]) {
    handlers[`plugin:dialog|${kind}`] = (body) => {
      const options = member(body, 'options');
      state.dialogsShown.push({ kind, options: options ?? body });
      const queue = state.dialogAnswers[kind];
      return queue && queue.length > 0 ? queue.shift() : CANCELLED[kind];
    };
  }
  return handlers;
}
