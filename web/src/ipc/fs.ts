// Files through the shell. Paths are absolute; page code joins and splits them itself.
// Rejections carry the shell's text: "failed to {operation} '{path}': {system error}".
import { facilityCommands } from './commands';
import { readCompactListing, readCompactListingAs, type EntryMaker } from './dirListing';

/** What `stat` answers; links are followed, `isSymlink` tells whether the path itself is one. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Last modification in milliseconds since the epoch, or null when unknown. */
  mtime: number | null;
}

/** One entry of `readDir`. */
export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export interface RecursiveOption {
  recursive?: boolean;
}

function withOptions(path: string, options?: RecursiveOption): { path: string; recursive?: boolean } {
  return options?.recursive === undefined ? { path } : { path, recursive: options.recursive };
}

/** Whether something exists at `path`. */
export function exists(path: string): Promise<boolean> {
  return facilityCommands.fs.exists({ path });
}

/** Facts about the file or folder at `path`. */
export function stat(path: string): Promise<FileInfo> {
  return facilityCommands.fs.stat({ path });
}

/** The entries of the folder at `path`, in no particular order. */
export async function readDir(path: string): Promise<DirEntry[]> {
  // Asked in the compact form: a large folder's entries cost one string to parse, not an object each.
  return readCompactListing(await facilityCommands.fs.read_dir({ path, compact: true }));
}

/** What `make` gives for each entry of the folder at `path`, in no particular order. */
export async function readDirAs<T>(path: string, make: EntryMaker<T>): Promise<T[]> {
  return readCompactListingAs(await facilityCommands.fs.read_dir({ path, compact: true }), make);
}

/** The bytes of the file at `path`. */
export async function readFile(path: string): Promise<Uint8Array> {
  const answer = await facilityCommands.fs.read_file({ path });
  return answer instanceof Uint8Array ? answer : Uint8Array.from(answer);
}

/** The file at `path` as UTF-8 text; invalid sequences become U+FFFD. */
export function readTextFile(path: string): Promise<string> {
  return facilityCommands.fs.read_text_file({ path });
}

/** Creates or truncates the file at `path` with `contents`. */
export function writeFile(path: string, contents: Uint8Array): Promise<void> {
  return facilityCommands.fs.write_file({ path, contents });
}

/** Creates or truncates the file at `path` with `contents` as UTF-8. */
export function writeTextFile(path: string, contents: string): Promise<void> {
  return facilityCommands.fs.write_text_file({ path, contents });
}

/** Creates the folder at `path`; with `recursive`, its parents too, and an existing folder is fine. */
export function mkdir(path: string, options?: RecursiveOption): Promise<void> {
  return facilityCommands.fs.mkdir(withOptions(path, options));
}

/** Removes the file or empty folder at `path`; with `recursive`, a folder and everything in it. */
export function remove(path: string, options?: RecursiveOption): Promise<void> {
  return facilityCommands.fs.remove(withOptions(path, options));
}
