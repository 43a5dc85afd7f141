// Names in the order of the page's collator (what `localeCompare` gives), for lists as long as a
// large folder. Sorting 50,000 names calls the comparison about 800,000 times, and a call into the
// collator costs several times a comparison of the characters themselves; so two names are told
// apart by their characters where those settle it, and by the collator otherwise.
//
// Under the collator a printable ASCII character weighs one primary weight of its own (letters of
// either case share one), and primary weights decide before anything else. So where two names'
// first characters that differ in weight are both printable ASCII, and everything before them is
// printable ASCII too, those two weights give the collator's answer. Anything else (a difference
// only in case, one name the other's start, a character beyond ASCII or a control character
// before the difference) is the collator's to decide. Locales that weigh ASCII otherwise (letter
// pairs of their own, punctuation ignored) get the collator throughout.

/** Locales (by language) whose collation of ASCII is the common one, with no pairs of letters of its own. */
const PLAIN_ASCII_LANGUAGES = new Set(['en', 'zh']);

/** Compares two names as `collator.compare` does. */
export type NameOrder = (a: string, b: string) => number;

/** The order of the collator of `locales` (the page's own by default). */
export function makeNameOrder(locales?: string | string[]): NameOrder {
  const collator = new Intl.Collator(locales);
  const byCollator = collator.compare;
  const options = collator.resolvedOptions();
  if (options.ignorePunctuation || !PLAIN_ASCII_LANGUAGES.has(options.locale.split('-')[0]!)) return byCollator;

  // The rank of each printable ASCII character's primary weight; 0 for the others.
  const ranks = new Uint8Array(128);
  const printable: string[] = [];
  for (let code = 0x20; code < 0x7f; code++) printable.push(String.fromCharCode(code));
  printable.sort(byCollator);
  const sameWeight = new Intl.Collator(locales, { sensitivity: 'base' }).compare;
  let rank = 1;
  printable.forEach((char, at) => {
    if (at > 0 && sameWeight(printable[at - 1]!, char) !== 0) rank++;
    ranks[char.charCodeAt(0)] = rank;
  });

  return (a, b) => {
    const shorter = Math.min(a.length, b.length);
    for (let at = 0; at < shorter; at++) {
      const x = a.charCodeAt(at);
      const weightX = x < 128 ? ranks[x]! : 0;
      if (weightX === 0) break;
      const y = b.charCodeAt(at);
      if (x === y) continue;
      const weightY = y < 128 ? ranks[y]! : 0;
      if (weightY === 0) break;
      if (weightX !== weightY) return weightX - weightY;
    }
    return byCollator(a, b);
  };
}

/** The page's own order of names. */
export const compareNames: NameOrder = makeNameOrder();
