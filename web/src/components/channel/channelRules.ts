// The messaging channels' fixed texts and the rules of the binding form, as
// pure functions the dialogs and their tests share.
import type { ChannelKind } from '../../api/channelApi';

export interface ChannelInfo {
  kind: ChannelKind;
  label: string;
  description: string;
  /** Label of the account id in the list dialog. */
  idLabel: string;
  /** Initial on the channel's icon. */
  mark: string;
  color: string;
}

export const CHANNELS: readonly ChannelInfo[] = [
  { kind: 'feishu', label: '飞书', description: '绑定飞书机器人，直接在飞书会话里让分身接管消息，支持群聊与私聊。', idLabel: 'App ID', mark: '飞', color: '#3370ff' },
  { kind: 'wecom', label: '企业微信', description: '关联企业微信机器人，在日常工作沟通的同一会话里让分身响应请求。', idLabel: 'Bot ID', mark: '企', color: '#0082ef' },
  { kind: 'weixin', label: '微信', description: '扫码绑定个人微信账号，在微信聊天窗口里随手把任务交给分身。', idLabel: '账号 ID', mark: '微', color: '#07c160' },
];

export const channelInfo = (kind: string | undefined): ChannelInfo | undefined => CHANNELS.find((c) => c.kind === kind);

/** Between two wait calls: after an answer, and after a failed call. */
export const NEXT_WAIT_MS = 1200;
export const RETRY_WAIT_MS = 2000;

/** Wait statuses that end an installation session; WeChat logins have none. */
const TERMINAL: Record<ChannelKind, readonly string[]> = {
  feishu: ['expired', 'denied', 'error'],
  wecom: ['expired', 'error'],
  weixin: [],
};

export const isTerminalStatus = (channel: ChannelKind, status: string | undefined): boolean =>
  status !== undefined && TERMINAL[channel].includes(status);

/** A bot id for one installation or login attempt. */
export const pendingBotId = (channel: ChannelKind, now: number = Date.now()): string => `pending_${channel}_${now}`;

const SAVE_ERRORS: ReadonlyArray<[string, string]> = [
  ['invalid param', '参数无效，请检查 APP ID 和 Secret 是否正确'],
  ['invalid appid', 'APP ID 无效，请检查后重试'],
  ['invalid app_secret', 'APP Secret 无效，请检查后重试'],
  ['invalid credential', '凭证无效，请检查 APP ID 和 Secret 是否正确'],
];

/** The message of a failed manual save, from the error's text (any letter case). */
export function saveErrorText(channel: ChannelKind, errorMessage: string): string {
  const lower = errorMessage.toLowerCase();
  for (const [marker, text] of SAVE_ERRORS) if (lower.includes(marker)) return text;
  return errorMessage || (channel === 'feishu' ? '飞书配置保存失败' : '企业微信配置保存失败');
}

/** Why a create-mode save is refused: the account is bound to another persona already. */
export function conflictText(channel: ChannelKind, accountId: string, otherName: string | undefined): string {
  const owner = otherName !== undefined ? `分身"${otherName}"` : '其它分身';
  return `${channelInfo(channel)?.label ?? ''} 的 ${accountId} 已绑定到${owner},请先解绑。`;
}
