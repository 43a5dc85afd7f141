// The authorization line of the Baidu Netdisk and WPS dialogs: text and tone
// from the authorization status and the time left.
import type { AppRecord } from '../../api/appLinksApi';
import { authorizationStatusOf, remainingTimeText, type Tone } from '../../views/connect/cards';

export interface StatusLine {
  text: string;
  tone: Tone;
}

export function baiduTokenStatus(record: AppRecord | null | undefined, now: number = Date.now()): StatusLine {
  const status = authorizationStatusOf(record);
  const left = remainingTimeText(record?.connection?.expiresAt, now);
  if (status === 'expired') return { text: '已过期，请重新获取授权码完成更新', tone: 'error' };
  if (status === 'expiring') return { text: left ? `即将过期，剩余 ${left}` : '即将过期，请尽快刷新授权', tone: 'warning' };
  if (left) return { text: `有效，剩余 ${left}`, tone: 'normal' };
  return { text: status === 'unknown' ? '有效期暂未获取到' : '', tone: 'normal' };
}

export function wpsAuthorizationStatus(record: AppRecord | null | undefined, now: number = Date.now()): StatusLine {
  const status = authorizationStatusOf(record);
  const left = remainingTimeText(record?.connection?.expiresAt, now);
  if (status === 'expired') return { text: '已过期，请重新授权', tone: 'error' };
  if (status === 'expiring') return { text: left ? `即将过期，剩余 ${left}` : '即将过期，请尽快重新授权', tone: 'warning' };
  return { text: left ? `有效，剩余 ${left}` : '已授权', tone: 'normal' };
}
