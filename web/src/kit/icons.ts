// Glyphs for the icon names the pages use; an unknown name draws nothing but
// keeps its classes, so page style sheets can still address it.
const glyphs: Record<string, string> = {
  skip: '⇥',
  more: '⋯',
  'close-circle-filled': '⊗',
  delete: '🗑',
  'edit-1': '✎',
  add: '+',
  refresh: '↻',
  'info-circle': 'ⓘ',
  copy: '⧉',
  link: '🔗',
  file: '📄',
  folder: '📁',
  close: '×',
  start: '▶',
  'chevron-left': '‹',
  'chevron-right': '›',
  'chevron-down': '⌄',
  'chevron-up': '⌃',
  attach: '📎',
  search: '⌕',
  loading: '◌',
  success: '✓',
  error: '✕',
  warning: '!',
  info: 'i',
  check: '✓',
  tool: '🛠',
  'save-file': '💾',
  schedule: '⏰',
  'warning-filled': '⚠',
};

export function glyphOf(name: string | undefined): string {
  return name ? (glyphs[name] ?? '') : '';
}
