// The kit tree's pure parts: label highlighting and the rows a filtered tree shows.

export interface TreeNode {
  id: string;
  label: string;
  /** True for nodes that never have children (files). */
  leaf?: boolean;
  children?: TreeNode[];
  [key: string]: unknown;
}

export interface LabelParts {
  before: string;
  match: string;
  after: string;
}

/** The label cut around the first case-insensitive occurrence of `text`. */
export function highlightParts(label: string, text: string): LabelParts {
  const needle = text.trim().toLowerCase();
  const at = needle ? label.toLowerCase().indexOf(needle) : -1;
  if (at < 0) return { before: label, match: '', after: '' };
  return { before: label.slice(0, at), match: label.slice(at, at + needle.length), after: label.slice(at + needle.length) };
}

// Labels in lower case, made once per node: a filter of a large tree compares every label.
const lowerLabels = new WeakMap<TreeNode, string>();
function lowerLabel(node: TreeNode): string {
  let lower = lowerLabels.get(node);
  if (lower === undefined) lowerLabels.set(node, (lower = node.label.toLowerCase()));
  return lower;
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
  open: boolean;
}

/**
 * The rows to show: open folders show their loaded children. With a filter, a
 * node is shown when its label matches or a loaded descendant does, and folders
 * on the way to a match are shown open.
 */
export function visibleRows(
  roots: readonly TreeNode[],
  childrenOf: (node: TreeNode) => readonly TreeNode[] | undefined,
  isOpen: (node: TreeNode) => boolean,
  filter: string,
): TreeRow[] {
  const needle = filter.trim().toLowerCase();
  const rows: TreeRow[] = [];
  const matches = new Map<string, boolean>();
  const hasMatch = (node: TreeNode): boolean => {
    const known = matches.get(node.id);
    if (known !== undefined) return known;
    const found =
      lowerLabel(node).includes(needle) || (childrenOf(node) ?? []).some((child) => hasMatch(child));
    matches.set(node.id, found);
    return found;
  };
  const walk = (nodes: readonly TreeNode[], depth: number): void => {
    for (const node of nodes) {
      if (needle && !hasMatch(node)) continue;
      const children = childrenOf(node);
      const descendantMatches = needle !== '' && (children ?? []).some((child) => hasMatch(child));
      const open = isOpen(node) || descendantMatches;
      rows.push({ node, depth, open });
      if (open && children) walk(children, depth + 1);
    }
  };
  walk(roots, 0);
  return rows;
}
