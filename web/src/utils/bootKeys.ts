// Keeps what the user types while the app starts: until a page shows a text field, keys have
// nowhere to go. The characters typed while no text field has the focus are kept and given to
// the first text field that takes it; a click that focuses no text field drops them (the user
// has moved on to something else).
import { insertIntoField, isTextField, typedCharacter } from './typingOrder';

export function keepBootKeys(target: Window = window): () => void {
  const doc = target.document;
  let kept = '';

  function onKey(event: KeyboardEvent): void {
    if (isTextField(doc.activeElement)) return;
    const text = typedCharacter(event);
    if (text !== null) kept += text;
  }

  function onFocus(event: FocusEvent): void {
    if (!isTextField(event.target)) return;
    const text = kept;
    stop();
    if (text) insertIntoField(event.target, text);
  }

  function stop(): void {
    kept = '';
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('focusin', onFocus, true);
    target.removeEventListener('click', stop, true);
  }

  target.addEventListener('keydown', onKey, true);
  target.addEventListener('focusin', onFocus, true);
  // A click that focused a text field has delivered the keys already, at its focus.
  target.addEventListener('click', stop, true);
  return stop;
}
