// How the security guard's risk levels read and look.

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
