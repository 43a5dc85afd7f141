import { describe, expect, it } from 'vitest';
import { makeNameOrder } from './nameOrder';

// Names where a comparison of characters alone would go wrong somewhere: case, punctuation that
// the collator orders otherwise than the code table, digits, one name the start of another,
// letters beyond ASCII, control characters, and the letter pairs some locales weigh as one.
const tricky = [
  'README', 'readme', 'ReadMe.md', 'readme.md', 'read_me', 'read-me', 'read me', 'read.me', 'read~me',
  'a', 'A', 'ab', 'aB', 'Ab', 'a_b', 'a-b', 'a.b', 'a b', 'a\tb', 'a\u0001b',
  'note-00012.txt', 'note-00120.txt', 'note-1.txt', 'note-10.txt', 'note-2.txt', 'note_1.txt', 'Note-1.txt',
  '_private', '-dash', '.hidden', '#hash', '~tilde', '(paren)', '[bracket]', '{brace}', '@at', '$dollar', '1one', '10ten', '2two',
  'café', 'cafe', 'cafê', 'cafeteria', 'Zürich', 'zurich', 'résumé', 'resume', '名字', '名', 'a名', 'a名b', '中文.txt', 'ＡＢＣ',
  'chata', 'cista', 'hrad', 'aa', 'ab', 'å', 'll', 'lz', 'zz',
];

// Names over a small alphabet, so that long shared starts and near misses are common.
function randomNames(count: number, seed: number): string[] {
  const alphabet = 'aAbB-_. 09~é名';
  let state = seed;
  const next = (): number => (state = (state * 1103515245 + 12345) % 2 ** 31);
  return Array.from({ length: count }, () => Array.from({ length: 1 + (next() % 8) }, () => alphabet[next() % alphabet.length]).join(''));
}

describe('the order of names', () => {
  it.each([['the default locale', undefined], ['en-US', 'en-US'], ['zh-CN', 'zh-CN'], ['a locale with letter pairs of its own', 'cs']])(
    'is the collator\'s own in %s',
    (_, locale) => {
      const collator = new Intl.Collator(locale).compare;
      const order = makeNameOrder(locale);
      const names = [...tricky, ...randomNames(3000, 7)];
      expect([...names].sort(order)).toEqual([...names].sort(collator));
      for (const a of tricky) for (const b of tricky) expect(Math.sign(order(a, b))).toBe(Math.sign(collator(a, b)));
    },
  );
});
