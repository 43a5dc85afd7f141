// The plan badge's refresh text. Unlike the usage page's countdown, no part is padded.

const seconds = (value: unknown): number => {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : Number.NaN;
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

/** "(1天2时3分钟后刷新)" for a reset in `value` seconds; negative or non-numeric counts as 0, giving "(0分后刷新)". */
export function planRefreshText(value: unknown): string {
  const s = seconds(value);
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  let parts = '';
  if (days > 0) parts += `${days}天`;
  if (hours > 0) parts += `${hours}时`;
  if (minutes > 0) parts += `${minutes}分钟`;
  return `(${parts || '0分'}后刷新)`;
}
