// Native dialogs answered from queues the test fills, one queue per kind. A dialog
// with nothing queued is cancelled, as a user closing it: null for open and save,
// false for ask and confirm. Every dialog shown is recorded with its body.
import { member, type BackendContext, type DialogKind, type HandlerTable } from './context';

const CANCELLED: Record<DialogKind, unknown> = { open: null, save: null, ask: false, confirm: false, message: null };

export function dialogHandlers({ state }: BackendContext): HandlerTable {
  const handlers: HandlerTable = {};
  for (const kind of Object.keys(CANCELLED) as DialogKind[]) {
    handlers[`plugin:dialog|${kind}`] = (body) => {
      const options = member(body, 'options');
      state.dialogs.shown.push({ kind, body: body instanceof Uint8Array ? {} : { ...body }, options });
      const queue = state.dialogs.answers[kind];
      return queue.length > 0 ? queue.shift() : CANCELLED[kind];
    };
  }
  return handlers;
}
