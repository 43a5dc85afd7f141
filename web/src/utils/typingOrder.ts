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
//
// A click that overtakes keys made before it (a 确定 right after the last letter of a field)
// would act on the field's text without them. The shell counts the keys the web view has taken
// and, before it hands the page a press, tells it that count: a click that arrives while the page
// has had fewer keys than that waits for them, then reaches the page.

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

/** The global the shell sets, before each press, to the keys its web view has taken on this page. */
export const KEYS_TAKEN_GLOBAL = '__TARNWICK_KEYS_TAKEN__';

/**
 * A held click waits this long for the next of its keys: a key the web view took that never
 * became a key event of the page (taken by an input method, say) must not hold clicks for good.
 */
const KEY_STALL_MS = 1_000;

export function installTypingOrder(target: Window = window): () => void {
  const doc = target.document;
  /** Character keys the page took as they came, newest last. */
  let typed: TypedKey[] = [];
  /** The last press: when it was made, and the field that had the focus before it. */
  let press: { time: number; field: TextField | null } | null = null;
  /** Characters made after a press that reached the page before it: they wait for its focus. */
  let held: Array<{ time: number; text: string }> = [];
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  /** Key events the page has had, and keys the web view took that never reached it. */
  let arrived = 0;
  let neverArrived = 0;
  /** The keys the web view had taken when the last press reached the page. */
  let takenAtPress = 0;
  let onArrival: Array<() => void> = [];
  let replaying = false;

  function flush(): void {
    flushTimer = null;
    const field = doc.activeElement;
    const waiting = held.sort((a, b) => a.time - b.time);
    held = [];
    if (!isTextField(field)) return;
    for (const key of waiting) insertIntoField(field, key.text);
  }

  const keysBehind = (): number => takenAtPress - neverArrived - arrived;

  function onAnyKey(): void {
    arrived += 1;
    for (const wake of onArrival.splice(0)) wake();
  }

  /** Resolves once the keys the last press came after have reached the page, or stopped coming. */
  async function keysCaughtUp(): Promise<void> {
    while (keysBehind() > 0) {
      const came = await new Promise<boolean>((resolve) => {
        const stall = setTimeout(() => resolve(false), KEY_STALL_MS);
        onArrival.push(() => {
          clearTimeout(stall);
          resolve(true);
        });
      });
      if (!came) neverArrived += keysBehind();
    }
  }

  /** A click ahead of keys made before it: held back, and given to its target once they are in. */
  function onClick(event: MouseEvent): void {
    if (replaying || keysBehind() <= 0 || !(event.target instanceof Element)) return;
    const clicked = event.target;
    event.stopImmediatePropagation();
    event.preventDefault();
    const { detail, screenX, screenY, clientX, clientY, ctrlKey, shiftKey, altKey, metaKey, button, buttons } = event;
    const init: MouseEventInit = { bubbles: true, cancelable: true, composed: true, view: target, detail };
    Object.assign(init, { screenX, screenY, clientX, clientY, ctrlKey, shiftKey, altKey, metaKey, button, buttons });
    void keysCaughtUp().then(() => {
      if (!clicked.isConnected) return;
      replaying = true;
      try {
        clicked.dispatchEvent(new MouseEvent('click', init));
      } finally {
        replaying = false;
      }
    });
  }

  function onPress(event: MouseEvent): void {
    const told = Number((target as unknown as Record<string, unknown>)[KEYS_TAKEN_GLOBAL] ?? 0);
    if (Number.isFinite(told)) takenAtPress = told;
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
    onAnyKey();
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
    typed = typed.filter((key) => event.timeStamp - key.time < KEPT_MS);
    typed.push({ time: event.timeStamp, text, field, at: field?.selectionStart ?? 0 });
  }

  target.addEventListener('mousedown', onPress, true);
  target.addEventListener('keydown', onKey, true);
  target.addEventListener('click', onClick, true);
  return () => {
    target.removeEventListener('mousedown', onPress, true);
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('click', onClick, true);
    if (flushTimer !== null) clearTimeout(flushTimer);
    onArrival = [];
  };
}
