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

// Labels in lower case, made once per list of siblings: a filter of a large tree compares
// every label, and one lookup per list is far cheaper than one per node. The nodes and labels
// are kept beside the lowered ones, so that a list or a label changed in place is lowered again.
interface Lowered {
  nodes: TreeNode[];
  labels: string[];
  lower: string[];
}
const lowerLabels = new WeakMap<readonly TreeNode[], Lowered>();
function lowerLabelsOf(nodes: readonly TreeNode[]): string[] {
  const known = lowerLabels.get(nodes);
  if (known && known.nodes.length === nodes.length && nodes.every((node, at) => node === known.nodes[at] && node.label === known.labels[at])) {
    return known.lower;
  }
  const labels = nodes.map((node) => node.label);
  const lowered = { nodes: [...nodes], labels, lower: labels.map((label) => label.toLowerCase()) };
  lowerLabels.set(nodes, lowered);
  return lowered.lower;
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
  // Leaves have no children to look up and are never open: most nodes of a large tree are leaves.
  const kids = (node: TreeNode): readonly TreeNode[] | undefined => (node.leaf ? undefined : childrenOf(node));
  const within = new Map<TreeNode, boolean>();
  /** Whether a loaded descendant of `node` matches. */
  const descendantMatches = (node: TreeNode): boolean => {
    const known = within.get(node);
    if (known !== undefined) return known;
    const children = kids(node);
    let found = false;
    if (children) {
      const lower = lowerLabelsOf(children);
      for (let at = 0; at < children.length && !found; at++) found = lower[at]!.includes(needle) || descendantMatches(children[at]!);
    }
    within.set(node, found);
    return found;
  };
  const walk = (nodes: readonly TreeNode[], depth: number): void => {
    const lower = needle ? lowerLabelsOf(nodes) : undefined;
    for (let at = 0; at < nodes.length; at++) {
      const node = nodes[at]!;
      const inside = lower !== undefined && !node.leaf && descendantMatches(node);
      if (lower !== undefined && !inside && !lower[at]!.includes(needle)) continue;
      const open = !node.leaf && (isOpen(node) || inside);
      rows.push({ node, depth, open });
      if (open) {
        const children = kids(node);
        if (children) walk(children, depth + 1);
      }
    }
  };
  walk(roots, 0);
  return rows;
}
