// The title line of a tool call, from its name and input: shared by every card and
// by the bash summary line.

/** The kit icon names of the four pictures. */
export type ToolPicture = 'tool' | 'search' | 'save-file' | 'schedule';

export interface ToolTitle {
  title: string;
  /** Empty when the call has none. */
  subtitle: string;
  picture: ToolPicture;
}

type Input = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const firstText = (...values: unknown[]): string => {
  for (const value of values) if (typeof value === 'string' && value !== '') return value;
  return '';
};
const isRecord = (value: unknown): value is Input => value !== null && typeof value === 'object' && !Array.isArray(value);

const filePath = (input: Input): string => firstText(input.filePath, input.file_path);

const rows = new Map<string, (input: Input) => ToolTitle>(Object.entries({
  read: (input) => ({ title: '读取文件', subtitle: filePath(input), picture: 'tool' }),
  bash: (input) => ({ title: '执行命令', subtitle: firstText(input.description, input.command), picture: 'tool' }),
  edit: (input) => ({ title: '编辑文件', subtitle: filePath(input), picture: 'tool' }),
  write: (input) => ({ title: '创建文件', subtitle: filePath(input), picture: 'tool' }),
  glob: (input) => ({ title: '搜索文件', subtitle: text(input.pattern), picture: 'search' }),
  grep: (input) => ({ title: '搜索内容', subtitle: text(input.pattern), picture: 'search' }),
  list: (input) => ({ title: '列出目录', subtitle: text(input.path), picture: 'tool' }),
  webfetch: (input) => ({ title: '网络请求', subtitle: text(input.url), picture: 'tool' }),
  task: (input) => ({ title: `代理: ${firstText(input.subagent_type) || 'task'}`, subtitle: text(input.description), picture: 'tool' }),
  remote_agent: (input) => ({ title: firstText(input.agent) || '远程代理', subtitle: text(input.prompt), picture: 'tool' }),
  question: (input) => ({ title: '问题', subtitle: text(input.description), picture: 'tool' }),
  computer_operation: (input) => ({ title: '🖥️ 电脑操作', subtitle: text(input.task), picture: 'tool' }),
  save_file: (input) => ({
    title: '正在保存文件',
    subtitle: isRecord(input.file) ? text(input.file.file_name) : '',
    picture: 'save-file',
  }),
  search: (input) => ({ title: '正在搜索', subtitle: text(input.query), picture: 'search' }),
  todowrite: (input) => ({
    title: '任务列表',
    subtitle: Array.isArray(input.todos) ? `${input.todos.length} 个任务` : '管理任务',
    picture: 'tool',
  }),
  scheduler_create: (input) => ({ title: '创建定时任务', subtitle: text(input.description), picture: 'schedule' }),
}));

/** The title, subtitle and picture of a call of `tool` with `input`; an unknown tool shows its name alone. */
export function toolTitle(tool: string, input: Input = {}): ToolTitle {
  const row = rows.get(tool);
  return row ? row(input) : { title: tool, subtitle: '', picture: 'tool' };
}
