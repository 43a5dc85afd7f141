// The compact form of a folder listing, as the shell's `read_dir` gives it when asked for it: one
// text in which every entry is a kind letter ("d" folder, "f" file, "l" link, "o" anything else)
// followed by the name and ended by "/". No name holds a "/", so the entries split apart with no
// unescaping, and a folder of 50,000 entries crosses the bridge as one string rather than as
// 50,000 objects of four members to parse.
import type { DirEntry } from './fs';

const SEPARATOR = '/';

/** The entries of a compact listing; throws when the text is not one. */
export function readCompactListing(text: unknown): DirEntry[] {
  if (typeof text !== 'string' || (text !== '' && !text.endsWith(SEPARATOR))) throw 'the shell answered a folder listing that cannot be read';
  const records = text.split(SEPARATOR);
  records.pop();
  const entries = new Array<DirEntry>(records.length);
  for (let i = 0; i < records.length; i++) {
    const record = records[i]!;
    const kind = record.charCodeAt(0);
    entries[i] = { name: record.slice(1), isFile: kind === 102, isDirectory: kind === 100, isSymlink: kind === 108 };
  }
  return entries;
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
