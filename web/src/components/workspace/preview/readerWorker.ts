// What a preview reader's worker posts back, and the loop that serves one read.
import type { SheetRows } from './workbookRows';

export type ReaderEvent =
  | { type: 'header'; names: string[] }
  | { type: 'rows'; batch: string[][] }
  | { type: 'sheet'; sheet: SheetRows }
  | { type: 'done' }
  | { type: 'error'; message: string };

type Post = (event: ReaderEvent) => void;

/** Answers each message to this worker by reading it with `readInput`, then "done" or the error. */
export function serveReads<Input>(readInput: (input: Input, post: Post) => void): void {
  const scope = globalThis as unknown as { onmessage: ((message: MessageEvent<Input>) => void) | null; postMessage(event: ReaderEvent): void };
  const post: Post = (event) => scope.postMessage(event);
  scope.onmessage = (message) => {
    try {
      readInput(message.data, post);
      post({ type: 'done' });
    } catch (error) {
      post({ type: 'error', message: error instanceof Error ? error.message : String(error) });
    }
  };
}
