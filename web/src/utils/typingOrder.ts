// Keeps typed text in the field it was typed into when keys and a click cross on their way to
// the page. The web view hands keys and pointer presses to the page through separate queues:
// on a busy machine a click made right after typing reaches the page before the last keys
// (which then land in the newly clicked field, or nowhere), and keys typed right after a click
// may reach the page before it (landing in the field left). Each event still carries the time
// it was made, so the order the user made them in can be put back: a character key made
// before the last press goes to the field that had the focus before that press, and a
// character key made after a press that arrives later goes to the field the press focused.
// Only plain characters are moved; keys of an input method, shortcuts and editing keys are
// left to the page.

type TextField = HTMLInputElement | HTMLTextAreaElement;

/** Input types whose value is free text a key can add a character to. */
const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password', '']);

export function isTextField(target: EventTarget | null): target is TextField {
  if (target instanceof HTMLTextAreaElement) return !target.readOnly && !target.disabled;
  if (target instanceof HTMLInputElement) return TEXT_INPUTS.has(target.type) && !target.readOnly && !target.disabled;
  return false;
}

/** The character a key adds to a text field, or null for any other key. */
export function typedCharacter(event: KeyboardEvent): string | null {
  if (event.isComposing || event.keyCode === 229 || event.ctrlKey || event.metaKey || event.altKey) return null;
  return Array.from(event.key).length === 1 ? event.key : null;
}

/** Adds `text` at the field's caret (over its selection) and tells the page as typing would. */
export function insertIntoField(field: TextField, text: string): void {
  const room = field.maxLength >= 0 ? field.maxLength - field.value.length : Infinity;
  if (room <= 0) return;
  const start = field.selectionStart;
  const end = field.selectionEnd;
  // Some input types (e-mail) have no caret the page can read: the text goes at the end.
  if (start === null || end === null) field.value += text;
  else field.setRangeText(text, start, end, 'end');
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
}

/** Takes back a character a key added at `at`, when it is still there. */
function takeBack(field: TextField, at: number, text: string): boolean {
  if (!field.isConnected || field.value.slice(at, at + text.length) !== text) return false;
  field.setRangeText('', at, at + text.length, 'start');
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
  return true;
}

interface TypedKey {
  time: number;
  text: string;
  field: TextField | null;
  /** Where the page put the character, when it went into a field. */
  at: number;
}

/** Keys older than this are no longer compared with a press. */
const KEPT_MS = 5_000;

export function installTypingOrder(target: Window = window): () => void {
  const doc = target.document;
  /** Character keys the page took as they came, newest last. */
  let typed: TypedKey[] = [];
  /** The last press: when it was made, and the field that had the focus before it. */
  let press: { time: number; field: TextField | null } | null = null;
  /** Characters made after a press that reached the page before it: they wait for its focus. */
  let held: Array<{ time: number; text: string }> = [];
  let flushTimer: ReturnType<typeof setTimeout> | null = null;

  function flush(): void {
    flushTimer = null;
    const field = doc.activeElement;
    const waiting = held.sort((a, b) => a.time - b.time);
    held = [];
    if (!isTextField(field)) return;
    for (const key of waiting) insertIntoField(field, key.text);
  }

  function onPress(event: MouseEvent): void {
    const before = doc.activeElement;
    // Keys made after this press but taken before it: out of the field they went to, into the
    // one this press focuses once it has.
    const late = typed.filter((key) => key.time > event.timeStamp);
    for (const key of [...late].reverse()) {
      if (key.field && !takeBack(key.field, key.at, key.text)) continue;
      held.push({ time: key.time, text: key.text });
    }
    typed = [];
    press = { time: event.timeStamp, field: isTextField(before) ? before : null };
    if (held.length > 0 && flushTimer === null) flushTimer = setTimeout(flush, 0);
  }

  function onKey(event: KeyboardEvent): void {
    const text = typedCharacter(event);
    if (text === null) return;
    const active = doc.activeElement;
    if (press && event.timeStamp < press.time && press.field && press.field !== active && press.field.isConnected) {
      // Made before the last press: it belongs to the field the press took the focus from.
      event.preventDefault();
      insertIntoField(press.field, text);
      return;
    }
    if (flushTimer !== null) {
      // Later keys wait behind the ones still on their way to the new field.
      event.preventDefault();
      held.push({ time: event.timeStamp, text });
      return;
    }
    const field = isTextField(active) ? active : null;
    // Keys are taken in order, so the old ones are at the front: filtering the whole list on
    // every key cost each key the number of keys of the last five seconds.
    let old = 0;
    while (old < typed.length && event.timeStamp - typed[old]!.time >= KEPT_MS) old++;
    if (old > 0) typed.splice(0, old);
    typed.push({ time: event.timeStamp, text, field, at: field?.selectionStart ?? 0 });
  }

  target.addEventListener('mousedown', onPress, true);
  target.addEventListener('keydown', onKey, true);
  return () => {
    target.removeEventListener('mousedown', onPress, true);
    target.removeEventListener('keydown', onKey, true);
    if (flushTimer !== null) clearTimeout(flushTimer);
  };
}
