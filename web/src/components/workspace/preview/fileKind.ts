// What a file is, decided from its name alone: the kind of preview, the label
// shown beside the name and, for source code, the highlighter's language.

export type FileKind =
  | 'text'
  | 'code'
  | 'markdown'
  | 'html'
  | 'image'
  | 'csv'
  | 'excel'
  | 'word'
  | 'pdf'
  | 'unsupported';

export interface FileKindInfo {
  kind: FileKind;
  label: string;
  /** The highlighter's language, for code only. */
  language?: string;
}

// Tested in this order: the first extension that ends the name wins.
const CODE_EXTENSIONS: ReadonlyArray<readonly [string, string]> = [
  ['.json', 'json'],
  ['.yaml', 'yaml'],
  ['.yml', 'yaml'],
  ['.xml', 'xml'],
  ['.toml', 'toml'],
  ['.ini', 'ini'],
  ['.env', 'bash'],
  ['.js', 'javascript'],
  ['.jsx', 'javascript'],
  ['.ts', 'typescript'],
  ['.tsx', 'typescript'],
  ['.vue', 'vue'],
  ['.css', 'css'],
  ['.scss', 'scss'],
  ['.sass', 'sass'],
  ['.less', 'less'],
  ['.py', 'python'],
  ['.java', 'java'],
  ['.go', 'go'],
  ['.rs', 'rust'],
  ['.rb', 'ruby'],
  ['.php', 'php'],
  ['.cs', 'csharp'],
  ['.swift', 'swift'],
  ['.kt', 'kotlin'],
  ['.scala', 'scala'],
  ['.c', 'c'],
  ['.cpp', 'cpp'],
  ['.cc', 'cpp'],
  ['.cxx', 'cpp'],
  ['.h', 'c'],
  ['.hpp', 'cpp'],
  ['.sh', 'bash'],
  ['.bash', 'bash'],
  ['.zsh', 'bash'],
  ['.bat', 'bat'],
  ['.cmd', 'bat'],
  ['.ps1', 'powershell'],
  ['.mod', 'go'],
  ['.sum', 'go'],
  ['.gradle', 'gradle'],
  ['.maven', 'xml'],
  ['.dockerfile', 'dockerfile'],
  ['.makefile', 'makefile'],
  ['.cmake', 'cmake'],
  ['.sql', 'sql'],
  ['.r', 'r'],
  ['.lua', 'lua'],
  ['.pl', 'perl'],
  ['.ex', 'elixir'],
  ['.exs', 'elixir'],
  ['.erl', 'erlang'],
  ['.hs', 'haskell'],
  ['.clj', 'clojure'],
  ['.vim', 'vim'],
  ['.nginx', 'nginx'],
  ['.conf', 'nginx'],
  ['.log', 'plaintext'],
];

const DISPLAY_NAMES: Readonly<Record<string, string>> = {
  json: 'JSON',
  yaml: 'YAML',
  xml: 'XML',
  toml: 'TOML',
  ini: 'INI',
  javascript: 'JavaScript',
  typescript: 'TypeScript',
  vue: 'Vue',
  css: 'CSS',
  scss: 'SCSS',
  sass: 'Sass',
  less: 'Less',
  python: 'Python',
  java: 'Java',
  go: 'Go',
  rust: 'Rust',
  ruby: 'Ruby',
  php: 'PHP',
  csharp: 'C#',
  swift: 'Swift',
  kotlin: 'Kotlin',
  scala: 'Scala',
  c: 'C',
  cpp: 'C++',
  bash: 'Shell',
  bat: 'Batch',
  powershell: 'PowerShell',
  sql: 'SQL',
  dockerfile: 'Dockerfile',
  makefile: 'Makefile',
};

/** The name a language is shown by: its display name, else the name in upper case. */
export function languageDisplayName(language: string): string {
  return DISPLAY_NAMES[language] ?? language.toUpperCase();
}

const SIMPLE_KINDS: ReadonlyArray<readonly [readonly string[], FileKind, string]> = [
  [['.md'], 'markdown', 'Markdown 文档'],
  [['.html', '.htm'], 'html', 'HTML 文件'],
  [['.txt'], 'text', '文本文件'],
  [['.png', '.jpg', '.jpeg', '.gif', '.bmp', '.svg', '.webp'], 'image', '图片文件'],
  [['.csv'], 'csv', 'CSV 文件'],
  [['.xlsx', '.xls'], 'excel', 'Excel 文件'],
  [['.docx'], 'word', 'Word 文档'],
  [['.pdf'], 'pdf', 'PDF 文档'],
];

/** The kind of the file `name` (a bare name, not a path). */
export function detectFileKind(name: string): FileKindInfo {
  const lower = name.toLowerCase();
  if (lower === 'dockerfile' || lower.startsWith('dockerfile.')) return { kind: 'code', label: 'Dockerfile', language: 'dockerfile' };
  if (lower === 'makefile' || lower.startsWith('makefile.')) return { kind: 'code', label: 'Makefile', language: 'makefile' };
  if (lower === 'license' || lower === 'readme' || lower === 'changelog') return { kind: 'text', label: '文本文件' };
  for (const [extension, language] of CODE_EXTENSIONS) {
    if (lower.endsWith(extension)) return { kind: 'code', label: `${languageDisplayName(language)} 文件`, language };
  }
  for (const [extensions, kind, label] of SIMPLE_KINDS) {
    if (extensions.some((extension) => lower.endsWith(extension))) return { kind, label };
  }
  const dot = name.lastIndexOf('.');
  return { kind: 'unsupported', label: `${dot >= 0 ? name.slice(dot + 1).toUpperCase() : 'FILE'} 文件` };
}

/** Kinds read as text; the others are read as bytes. */
export function isTextKind(kind: FileKind): boolean {
  return kind === 'text' || kind === 'code' || kind === 'markdown' || kind === 'html' || kind === 'csv';
}

const IMAGE_TYPES: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  webp: 'image/webp',
};

/** The media type a picture's blob needs to show (an SVG stays blank without its own). */
export function imageMediaType(name: string): string {
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  return IMAGE_TYPES[extension] ?? 'application/octet-stream';
}
