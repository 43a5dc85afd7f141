// The labels of a skill's card and detail: who published it, who it is by, when it changed.
import { formatDateTime } from '../../utils/dateTime';

/** "自定义", "用户分享", or "系统创建" for any other source. */
export function sourceLabel(source: string | null | undefined): string {
  if (source === 'CUSTOM') return '自定义';
  if (source === 'USER_SHARE') return '用户分享';
  return '系统创建';
}

export interface AuthoredSkill {
  author?: string | null;
  import_source?: string | null;
  source?: string | null;
}

/** "@" + the sharer for a skill shared by others, "@我的" for the user's own, else "@" + the provider, else "". */
export function authorLabel(skill: AuthoredSkill, provider?: string | null): string {
  if (skill.import_source === 'OTHER_SHARE' && skill.author) return `@${skill.author}`;
  if (skill.import_source === 'MY_CREATE' || skill.source === 'CUSTOM') return '@我的';
  if (provider) return `@${provider}`;
  return '';
}

/** A card's time: a number is seconds since 1970, a text is parsed as a date; "" for none. */
export function cardTime(updateTime: number | string | null | undefined): string {
  if (updateTime === null || updateTime === undefined || updateTime === '') return '';
  return formatDateTime(typeof updateTime === 'number' ? updateTime * 1000 : updateTime);
}
