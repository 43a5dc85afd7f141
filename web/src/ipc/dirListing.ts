// The compact form of a folder listing, as the shell's `read_dir` gives it when asked for it: one
// text in which every entry is a kind letter ("d" folder, "f" file, "l" link, "o" anything else)
// followed by the name and ended by "/". No name holds a "/", so the entries split apart with no
// unescaping, and a folder of 50,000 entries crosses the bridge as one string rather than as
// 50,000 objects of four members to parse.
import type { DirEntry } from './fs';

const SEPARATOR = '/';

/** Makes what the caller keeps of one entry from its name and its kind. */
export type EntryMaker<T> = (name: string, isFile: boolean, isDirectory: boolean, isSymlink: boolean) => T;

const asEntry: EntryMaker<DirEntry> = (name, isFile, isDirectory, isSymlink) => ({ name, isFile, isDirectory, isSymlink });

/**
 * What `make` gives for each entry of a compact listing, in its order; throws when the text is not
 * one. The text is walked once, each name cut out of it once: a caller that wants nodes of its own
 * (the file tree) makes them here, with no entry object made and dropped on the way.
 */
export function readCompactListingAs<T>(text: unknown, make: EntryMaker<T>): T[] {
  if (typeof text !== 'string' || (text !== '' && !text.endsWith(SEPARATOR))) throw 'the shell answered a folder listing that cannot be read';
  const made: T[] = [];
  let at = 0;
  while (at < text.length) {
    const end = text.indexOf(SEPARATOR, at);
    const kind = text.charCodeAt(at);
    made.push(make(text.slice(at + 1, end), kind === 102, kind === 100, kind === 108));
    at = end + 1;
  }
  return made;
}

/** The entries of a compact listing; throws when the text is not one. */
export function readCompactListing(text: unknown): DirEntry[] {
  return readCompactListingAs(text, asEntry);
}

/** The compact listing of `entries` (the test back ends answer as the shell does). */
export function writeCompactListing(entries: readonly DirEntry[]): string {
  let text = '';
  for (const entry of entries) {
    const kind = entry.isDirectory ? 'd' : entry.isFile ? 'f' : entry.isSymlink ? 'l' : 'o';
    text += `${kind}${entry.name}${SEPARATOR}`;
  }
  return text;
}
