// Nodes of the workspace file tree: made from a local folder's entries or from a
// remote site's listing.
import type { TreeNode } from '../../kit';
import { compareNames } from '../../utils/nameOrder';

export interface FileTreeNode extends TreeNode {
  /** The full path: a local path, or the path the remote file service knows. */
  id: string;
  label: string;
  isFile: boolean;
  isLoaded: boolean;
  leaf: boolean;
}

/** An entry of the remote file service's listing. */
export interface RemoteFileEntry {
  name: string;
  is_file: boolean;
  size?: number;
}

// The engine's and the program's own bookkeeping in a site's workspace.
const HIDDEN_PREFIXES = ['.ystrel', '.corvane', '.tarnwick'];

export function isHiddenRemoteName(name: string): boolean {
  return HIDDEN_PREFIXES.some((prefix) => name.startsWith(prefix));
}

export function fileNode(path: string, label: string): FileTreeNode {
  return { id: path, label, isFile: true, isLoaded: true, leaf: true };
}

export function folderNode(path: string, label: string): FileTreeNode {
  return { id: path, label, isFile: false, isLoaded: false, leaf: false };
}

/** `folder` without its trailing separators, "/" and `name`. */
export function childPath(folder: string, name: string): string {
  return `${folder.replace(/[/\\]+$/, '')}/${name}`;
}

/** Folders first, then by name in the page's order, so a listing reads the same every time. */
export function ordered(nodes: FileTreeNode[]): FileTreeNode[] {
  return nodes.sort((a, b) => (a.isFile === b.isFile ? compareNames(a.label, b.label) : a.isFile ? 1 : -1));
}

/** Makes the node of an entry of the local folder `folder` (a maker for `fs.readDirAs`). */
export function localNode(folder: string): (name: string, isFile: boolean) => FileTreeNode {
  const prefix = childPath(folder, '');
  // A link to a file reads as a file; anything that is not a file opens like a folder.
  return (name, isFile) => (isFile ? fileNode(prefix + name, name) : folderNode(prefix + name, name));
}

/**
 * A remote listing as nodes, without the hidden entries. The top level (an
 * empty path, or "/" for the agent's "/workspace") gives bare names, deeper
 * levels the listed path, "/" and the name.
 */
export function remoteChildren(listedPath: string, files: readonly RemoteFileEntry[]): FileTreeNode[] {
  const top = listedPath === '' || listedPath === '/';
  return ordered(
    files
      .filter((entry) => typeof entry?.name === 'string' && !isHiddenRemoteName(entry.name))
      .map((entry) => {
        const path = top ? entry.name : childPath(listedPath, entry.name);
        return entry.is_file ? fileNode(path, entry.name) : folderNode(path, entry.name);
      }),
  );
}
