// The slash menu's commands: the built-in table, merged with the engine's list,
// and the search over them.
import type { SlashCommand } from '../../api/sessionApi';

export interface SlashMenuCommand {
  name: string;
  description: string;
  category: string;
  aliases?: string[];
  /** Not shown. */
  examples?: string[];
}

export const BUILTIN_COMMANDS: readonly SlashMenuCommand[] = [
  { name: 'help', description: '显示帮助信息', category: '基础', aliases: ['帮助', '?'] },
  { name: 'status', description: '显示当前状态', category: '基础', aliases: ['状态'] },
  { name: 'whoami', description: '显示用户信息', category: '基础', aliases: ['id', 'me', '我是谁'] },
  { name: 'commands', description: '列出所有可用命令', category: '基础', aliases: ['cmd', '命令列表'] },
  { name: 'skill', description: '运行指定的 Skill', category: 'Skill', examples: ['/skill commit', '/skill prose'] },
  { name: 'skills', description: '列出所有可用的 Skill', category: 'Skill', aliases: ['技能'] },
  { name: 'new', description: '创建新会话或重置当前会话', category: '会话', aliases: ['reset', 'restart', '新建', '重置'] },
  { name: 'config', description: '显示或设置配置', category: '管理' },
  { name: 'context', description: '显示当前会话的上下文信息', category: '管理', aliases: ['ctx', '上下文'] },
  { name: 'share', description: '生成当前会话的分享链接', category: '其他', aliases: ['分享'] },
];

const asText = (value: unknown): string => (typeof value === 'string' ? value : '');

/**
 * Built-in entries first; an engine entry replaces the built-in one of its name in
 * place (and so carries no aliases), the others are appended in the engine's order.
 */
export function mergeCommands(
  builtin: readonly SlashMenuCommand[],
  engine: readonly Partial<SlashCommand>[] | null | undefined,
): SlashMenuCommand[] {
  const merged: SlashMenuCommand[] = builtin.map((command) => ({ ...command }));
  for (const entry of engine ?? []) {
    if (!entry || typeof entry.name !== 'string' || entry.name === '') continue;
    const command: SlashMenuCommand = {
      name: entry.name,
      description: asText(entry.description),
      category: asText(entry.category),
    };
    const at = merged.findIndex((known) => known.name === command.name);
    if (at >= 0) merged[at] = command;
    else merged.push(command);
  }
  return merged;
}

/** Entries whose name, description, category or an alias holds the search text, in any case. */
export function filterCommands(commands: readonly SlashMenuCommand[], search: string): SlashMenuCommand[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...commands];
  const holds = (text: string): boolean => text.toLowerCase().includes(needle);
  return commands.filter(
    (command) =>
      holds(command.name) ||
      holds(command.description) ||
      holds(command.category) ||
      (command.aliases ?? []).some(holds),
  );
}

/** The aliases as the menu writes them: "/ctx, /上下文". */
export const aliasText = (command: SlashMenuCommand): string =>
  (command.aliases ?? []).map((alias) => `/${alias}`).join(', ');

/** Whether a text opens the menu: it starts with "/" and is not only blanks. */
export const opensMenu = (text: string): boolean => text.startsWith('/') && text.trim() !== '';
