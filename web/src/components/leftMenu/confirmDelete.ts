// The confirmation every delete of the sidebar and the history dialog asks:
// a busy OK button, the warning part in red, closed on success and left open
// (no longer busy) on failure.
import { $Modal } from '../../kit/modal';

export const WARNING_RED = '#E63A2E';

/** Text pieces of the question; `{ red }` pieces show in the warning colour. */
export type ConfirmPiece = string | { red: string };

/** The content of the conversation deletes. */
export const SESSION_DELETE_TEXT: ConfirmPiece[] = ['删除后将无法恢复，', { red: '请谨慎操作！' }];

export function confirmDelete(title: string, pieces: ConfirmPiece[], action: () => Promise<void>, failureLog: string, width = 440): void {
  $Modal.confirm({
    title,
    width,
    loading: true,
    // Every piece is a text node: nothing in it is read as markup.
    render: (h) =>
      h(
        'div',
        { class: 'confirm-delete-text' },
        pieces.map((piece) => (typeof piece === 'string' ? piece : h('span', { style: { color: WARNING_RED } }, piece.red))),
      ),
    onOk: () => {
      action().then(
        () => $Modal.remove(),
        (error: unknown) => {
          console.error(failureLog, error);
          $Modal.cancelLoading();
        },
      );
    },
  });
}
