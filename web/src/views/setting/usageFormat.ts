// Number, share, countdown and status texts of the usage and account pages.

/** en-US thousands separators; anything non-numeric shows "0". */
export function formatNumber(value: unknown): string {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : Number.NaN;
  return Number.isFinite(n) ? n.toLocaleString('en-US') : '0';
}

const numeric = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** used / limit × 100 rounded half up; 0 when either is 0 or missing, or used exceeds the limit. */
export function usagePercent(used: unknown, limit: unknown): number {
  const u = numeric(used);
  const l = numeric(limit);
  if (u <= 0 || l <= 0 || u > l) return 0;
  return Math.floor((u / l) * 100 + 0.5);
}

/** Share of the free credit used: used / (used + remaining), 0 when nothing is used. */
export function creditPercent(used: unknown, remaining: unknown): number {
  const u = numeric(used);
  const total = u + numeric(remaining);
  if (u <= 0 || total <= 0) return 0;
  return Math.floor((u / total) * 100 + 0.5);
}

/** "(1天02时5分钟后刷新)" for a reset in s seconds; negative or non-numeric counts as 0. */
export function formatCountdown(seconds: unknown): string {
  const s = Math.max(0, Math.floor(numeric(typeof seconds === 'string' ? Number(seconds) : seconds)));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  let parts = '';
  if (days > 0) parts += `${days}天`;
  if (hours > 0) parts += `${String(hours).padStart(2, '0')}时`;
  if (minutes > 0) parts += `${minutes}分钟`;
  return `(${parts || '0分'}后刷新)`;
}

export type TagColor = 'success' | 'default' | 'primary' | 'warning';

const statuses: Record<string, [string, TagColor]> = {
  ONCE_USING: ['生效中', 'success'],
  ONCE_EXPIRED: ['到期暂停', 'default'],
  ONCE_NONE: ['已用完', 'default'],
  MONTH_USING: ['生效中', 'success'],
  MONTH_EXPIRED_FROZEN: ['到期暂停', 'default'],
  MONTH_NONE: ['已用完', 'default'],
  PENDING: ['处理中', 'primary'],
  NOT_ORDERED: ['未订购', 'default'],
  FROZEN: ['已暂停', 'warning'],
  FREEZING: ['冻结中', 'default'],
  CANCELING: ['退订中', 'primary'],
  CANCELED: ['已退订', 'default'],
  CHANGED_NOT_EFFECT: ['已升级未生效', 'primary'],
  CHANGED_EFFECT: ['生效中', 'success'],
  BILL_USING: ['使用中', 'success'],
  BILL_EXPIRED: ['已到期', 'default'],
};

/** Text and tag colour of a plan status; UNKNOWN depends on whether `expireTime` has passed. */
export function planStatus(status: string, expireTime: string, now: number = Date.now()): { text: string; color: TagColor } {
  if (status === 'UNKNOWN') {
    const expiry = Date.parse(expireTime.replace(' ', 'T'));
    return !Number.isNaN(expiry) && now > expiry ? { text: '已到期暂停', color: 'warning' } : { text: '生效中', color: 'success' };
  }
  const known = statuses[status];
  return known ? { text: known[0], color: known[1] } : { text: '未知状态', color: 'default' };
}

const renewable = new Set(['MONTH_USING', 'MONTH_NONE', 'MONTH_EXPIRED_FROZEN', 'CHANGED_EFFECT']);

/** Whether the renewal link may show for a status. */
export function isRenewable(status: string): boolean {
  return renewable.has(status);
}

const customerTypes: Record<string, string> = { 0: '政企集团客户', 1: '内部客户', 2: '省集团客户', 3: '互联网客户' };

/** Name of a linked account's customer type. */
export function customerTypeName(type: unknown): string {
  return (type !== null && type !== undefined && type !== '' && customerTypes[String(type)]) || '其他客户';
}

export { pageUrl } from '../../utils/pageUrl';
