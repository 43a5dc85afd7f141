// The share records' texts: the share states as labels and tag colours, the validity of a
// share code, and the cells of a record row.

export type TagColor = 'default' | 'success' | 'warning' | 'error';

export interface ShareState {
  label: string;
  color: TagColor;
}

const STATES: Record<string, ShareState> = {
  UNAPPROVED: { label: '待审批', color: 'warning' },
  AI_APPROVAL: { label: '待审批', color: 'warning' },
  MANUAL_APPROVAL: { label: '待审批', color: 'warning' },
  APPROVED: { label: '审批通过', color: 'success' },
  ACTIVE: { label: '已生效', color: 'success' },
  DISABLED: { label: '已失效', color: 'default' },
  EXPIRED: { label: '已过期', color: 'default' },
  REJECT: { label: '审批拒绝', color: 'error' },
};

/** The label and colour of a share state; an unknown state shows as itself. */
export function shareState(status: string | null | undefined): ShareState {
  const known = status && Object.hasOwn(STATES, status) ? STATES[status] : undefined;
  return known ?? { label: status ?? '', color: 'default' };
}

/** Whether a share state waits for an approval. */
export const isPendingState = (status: string | null | undefined): boolean => shareState(status).label === '待审批';

// "YYYY-MM-DD", optionally followed by a time, read as a local date: the web views differ in
// what `Date` accepts beside ISO texts, the service's "YYYY-MM-DD HH:mm:ss" among them.
const DATE_TEXT = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T]|$)/;

function calendarDate(value: number | string): { year: number; month: number; day: number } | null {
  if (typeof value === 'string') {
    const match = DATE_TEXT.exec(value.trim());
    if (match) return { year: Number(match[1]), month: Number(match[2]), day: Number(match[3]) };
  }
  const date = new Date(typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : value);
  if (Number.isNaN(date.getTime())) return null;
  return { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() };
}

/** "YYYY年M月D日" without leading zeros; "" when the value is no date. */
export function chineseDate(value: number | string | null | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  const date = calendarDate(value);
  return date ? `${date.year}年${date.month}月${date.day}日` : '';
}

/** The validity of a share code, "" without an expiry. */
export function validityText(createdTime: number | string | null | undefined, expireTime: number | string | null | undefined): string {
  if (expireTime === null || expireTime === undefined || expireTime === '') return '';
  return `${chineseDate(createdTime)}-${chineseDate(expireTime)}`;
}

/** A cell of a record row: "--" for an absent or empty value. */
export const cellText = (value: unknown): string => (value === null || value === undefined || value === '' ? '--' : String(value));

/** The version cell: "v" and the version, or "--". */
export const versionCell = (version: string | null | undefined): string => (version ? `v${version}` : '--');
