// How the security guard's risk levels read and look.

import { formatDateTime } from './dateTime';

export type RiskTagColor = 'success' | 'error' | 'warning' | 'primary';

interface RiskRow {
  label: string;
  tag: RiskTagColor;
  icon: string;
}

const LEVELS = new Map<string, RiskRow>(Object.entries({
  SAFE: { label: '安全', tag: 'success', icon: '#00b42a' },
  HIGH: { label: '高风险', tag: 'error', icon: '#f53f3f' },
  MEDIUM: { label: '中风险', tag: 'warning', icon: '#ff7d00' },
  LOW: { label: '低风险', tag: 'primary', icon: '#1a6aff' },
}));

const rowOf = (level: string): RiskRow | undefined => LEVELS.get(level);

/** The label of a risk level; any other level reads as itself. */
export function getRiskLabel(level: string): string {
  return rowOf(level)?.label ?? level;
}

/** The tag colour of a risk level. */
export function getRiskTagColor(level: string): RiskTagColor {
  return rowOf(level)?.tag ?? 'primary';
}

/** The icon and text colour of a risk level. */
export function getRiskIconColor(level: string): string {
  return rowOf(level)?.icon ?? '#86909c';
}

/** The guard's check types as the log names them. */
export const PROTECTION_TYPE_MAP: Readonly<Record<string, string>> = Object.freeze({
  PROMPT: 'Prompt安全检查',
  SKILLS: 'Skills安全检查',
});

/** What became of a guarded action. */
export const AUDIT_RESULT_MAP: Readonly<Record<string, string>> = Object.freeze({
  PASS: '已放行',
  USER_ALLOW: '用户允许',
  USER_DENY: '用户拒绝',
});

const SKILL_NAME = /detectedSkillName=([^;]+)/;

/** The text a log row shows: the detected skill's name for a skill check that names one, else the content. */
export function displayAuditContent(record: { riskType?: string; auditContent?: string }): string {
  const content = record.auditContent ?? '';
  if (record.riskType !== 'SKILLS') return content;
  return SKILL_NAME.exec(content)?.[1] ?? content;
}

/** A local time as the security service takes it: "YYYY-MM-DD HH:mm:ss". */
export function formatSecurityTime(date: Date): string {
  return formatDateTime(date);
}

const DAY_MS = 86_400_000;

/** Why a chosen log range is refused, or null: both ends are needed, at most 30 whole days apart. */
export function rangeProblem(start: Date | null | undefined, end: Date | null | undefined): string | null {
  if (!start || !end) return '开始日期和结束日期不能为空';
  if (Math.floor((end.getTime() - start.getTime()) / DAY_MS) > 30) return '开始日期和结束日期相差不能超过30天';
  return null;
}
