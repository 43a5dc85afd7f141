// View rules of the remote sites: the version test, the status tags, which
// sites can be chosen and which buttons a row shows, and the countdown figures.
import { parseErrorMessage } from '../api/httpClient';
import { compareVersions } from './version';

/** Whether the site needs a newer client than `appVersion` (unknown versions never do). */
export function isSiteTooNew(site: { remoteSiteVersion?: string | null }, appVersion: string | null | undefined): boolean {
  if (!site.remoteSiteVersion || !appVersion) return false;
  return compareVersions(appVersion, site.remoteSiteVersion) < 0;
}

export type TagColor = 'primary' | 'success' | 'error' | 'default';

const TAGS: Record<string, { text: string; color: TagColor }> = {
  STARTING_RUNTIME: { text: '启动运行时', color: 'primary' },
  RUNTIME_STARTED: { text: '运行时已启动', color: 'primary' },
  READY: { text: '运行中', color: 'success' },
  ERROR_CREATE_RUNTIME: { text: '创建运行时出错', color: 'error' },
  WAIT_TO_START: { text: '等待开始', color: 'primary' },
  STARTING_ERROR: { text: '启动出错', color: 'error' },
  WAIT_TO_STOP: { text: '等待停止', color: 'primary' },
  STOPPING: { text: '停止中', color: 'primary' },
  STOPPED: { text: '已停止', color: 'default' },
  STOPPING_ERROR: { text: '停止出错', color: 'error' },
  WAIT_TO_PAUSE: { text: '等待暂停', color: 'primary' },
  PAUSING: { text: '暂停中', color: 'primary' },
  PAUSED: { text: '已暂停', color: 'default' },
};

/** Text and colour of a status tag; an unknown status shows as itself. */
export function siteStatusTag(status: string): { text: string; color: TagColor } {
  return Object.hasOwn(TAGS, status) ? TAGS[status]! : { text: status, color: 'default' };
}

/** Only a running site that this client is new enough for can be chosen. */
export function isSiteSelectable(site: { status: string; remoteSiteVersion?: string | null }, appVersion: string | null | undefined): boolean {
  return site.status === 'READY' && !isSiteTooNew(site, appVersion);
}

export interface RowButton {
  kind: 'edit' | 'delete' | 'pause' | 'resume';
  tooltip: string;
  disabled: boolean;
}

/** The icon buttons of a site's row, in order. */
export function siteRowButtons(status: string, selected: boolean): RowButton[] {
  const buttons: RowButton[] = [
    { kind: 'edit', tooltip: '编辑站点名称', disabled: false },
    selected
      ? { kind: 'delete', tooltip: '远端选中站点无法删除', disabled: true }
      : { kind: 'delete', tooltip: '删除站点', disabled: false },
  ];
  if (status === 'READY') {
    buttons.push(
      selected
        ? { kind: 'pause', tooltip: '远端选中站点无法暂停', disabled: true }
        : { kind: 'pause', tooltip: '暂停站点', disabled: false },
    );
  }
  if (status === 'PAUSED') buttons.push({ kind: 'resume', tooltip: '恢复站点', disabled: false });
  return buttons;
}

/** Hours (not limited to 24), minutes and seconds of `remainingMs`; zeros once it has passed. */
export function countdownParts(remainingMs: number): { hours: number; minutes: number; seconds: number } {
  if (!(remainingMs > 0)) return { hours: 0, minutes: 0, seconds: 0 };
  return {
    hours: Math.floor(remainingMs / 3_600_000),
    minutes: Math.floor(remainingMs / 60_000) % 60,
    seconds: Math.floor(remainingMs / 1000) % 60,
  };
}

export type QuotaState = 'waiting' | 'available' | 'exhausted';

/** What the welcome dialog offers for a quota: unknown or not yet started waits. */
export function quotaState(quota: { startsIn: number; remainingQuota: number } | null): QuotaState {
  if (!quota || quota.startsIn > 0) return 'waiting';
  return quota.remainingQuota > 0 ? 'available' : 'exhausted';
}

/** The site name as it is sent, or the rule's message when nothing is left of it. */
export function siteNameError(name: string): string | null {
  return name.trim() === '' ? '请输入站点名称' : null;
}

/** The server's own text of a failed cloud call (its JSON `errorMessage` or `detail`), else "". */
export function failureText(error: unknown): string {
  if (!(error instanceof Error) || !error.message) return '';
  return parseErrorMessage(error.message);
}
