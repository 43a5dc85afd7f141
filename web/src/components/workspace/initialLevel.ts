// The top level of the workspace file tree: which of the conversation's paths
// are shown as files and which are folders whose entries are listed instead.
import { fileNode, type FileTreeNode } from './treeNodes';

export type InitialItem = { kind: 'file'; node: FileTreeNode } | { kind: 'folder'; path: string };

/** What `stat` tells about a path; a rejection means it could not be asked. */
export type StatPath = (path: string) => Promise<{ isFile: boolean; isDirectory: boolean }>;

/** The path's last segment (Windows separators too), ignoring trailing separators. */
export function lastSegment(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
}

/** The name rule: a last segment with a "." after at least one other character names a file. */
export function looksLikeFile(path: string): boolean {
  return lastSegment(path).slice(1).includes('.');
}

/**
 * Classifies the paths in order, dropping empty ones. With `stat` (the local
 * site) the file system decides, so "Makefile" is a file and "release.v2" a
 * folder; a path `stat` cannot answer for, such as a deleted file, falls back to
 * the name rule. Without it (a remote site) the name rule alone decides.
 */
export async function classifyInitialPaths(paths: ReadonlyArray<string | null | undefined>, stat?: StatPath): Promise<InitialItem[]> {
  const present = paths.filter((path): path is string => typeof path === 'string' && path !== '');
  return Promise.all(
    present.map(async (path): Promise<InitialItem> => {
      let isFile = looksLikeFile(path);
      if (stat) {
        try {
          const info = await stat(path);
          isFile = info.isFile || !info.isDirectory;
        } catch {
          // Keep the name rule.
        }
      }
      return isFile ? { kind: 'file', node: fileNode(path, lastSegment(path)) } : { kind: 'folder', path };
    }),
  );
}
