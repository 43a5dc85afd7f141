import { describe, expect, it } from 'vitest';
import { readCompactListing, writeCompactListing } from './dirListing';
import type { DirEntry } from './fs';

const entry = (name: string, kind: 'file' | 'dir' | 'link' | 'other' = 'file'): DirEntry => ({
  name,
  isFile: kind === 'file',
  isDirectory: kind === 'dir',
  isSymlink: kind === 'link',
});

describe('the compact folder listing', () => {
  // Names as the shell sends them: any byte but "/" and NUL, bytes that are not UTF-8 already
  // replaced (U+FFFD), as in the full listing.
  const hostile: Array<[string, DirEntry]> = [
    ['a line break', entry('line\nbreak.txt')],
    ['a tab', entry('tab\there')],
    ['a carriage return and a control byte', entry('cr\r\u0001.txt')],
    ['quotes and backslashes', entry('q"uote\\back\\')],
    ['bytes that were not UTF-8', entry('bad\uFFFD\uFFFD.txt')],
    ['a long name of many-byte letters', entry('名'.repeat(85))],
    ['a name of one letter', entry('f')],
    ['a name that is only a kind letter', entry('d', 'dir')],
    ['spaces at both ends', entry(' spaced ')],
    ['a folder', entry('sub\nfolder', 'dir')],
    ['a link', entry('link', 'link')],
    ['a pipe', entry('pipe', 'other')],
  ];

  it.each(hostile)('keeps %s', (_, given) => {
    expect(readCompactListing(writeCompactListing([given]))).toEqual([given]);
  });

  it('reads the text the shell writes, every entry in its order', () => {
    expect(readCompactListing('dsub\nfolder/fline\nbreak.txt/lto-sub/opipe/f\uFFFD/')).toEqual([
      entry('sub\nfolder', 'dir'),
      entry('line\nbreak.txt'),
      entry('to-sub', 'link'),
      entry('pipe', 'other'),
      entry('\uFFFD'),
    ]);
    const all = hostile.map(([, given]) => given);
    expect(readCompactListing(writeCompactListing(all))).toEqual(all);
  });

  it('reads an empty folder as no entries', () => {
    expect(readCompactListing('')).toEqual([]);
  });

  it.each([['cut short', 'fa/fb'], ['not a text', [{ name: 'a' }]], ['nothing', null]])('refuses a listing %s', (_, answer) => {
    expect(() => readCompactListing(answer)).toThrow();
  });
});
