// The application cards of the connect page and the rules its dialogs share,
// as pure functions: card from record, browser state, the connection-made test,
// the remaining time, the e-mail providers.
import type { AppRecord, BrowserStatus, EmailAccountList } from '../../api/appLinksApi';
import { CONNECT_URLS } from '../../settings';

export type CardKey = 'tencent-meeting' | 'ctrip-wendao' | 'email' | 'baidu-pan' | 'wps-doc' | 'chrome-browser';

export interface CardDefinition {
  appId: string;
  key: CardKey;
  label: string;
  description: string;
  longDescription: string;
  /** Empty when the card has no guide. */
  guideUrl: string;
  /** Initial and colour of the card's icon. */
  mark: string;
  color: string;
}

export type Tone = 'normal' | 'warning' | 'error';

export interface Card extends CardDefinition {
  record: AppRecord | null;
  action: 'connect' | 'toggle';
  enabled: boolean;
  buttonText: string;
  busy: boolean;
  badge?: { text: string; tone: Tone };
}

export const CARD_DEFINITIONS: readonly CardDefinition[] = [
  {
    appId: 'tencent-meeting',
    key: 'tencent-meeting',
    label: '腾讯会议',
    description: '接入腾讯会议开放能力，支持会议创建、查询、管理及参会信息获取。',
    longDescription: '连接腾讯会议后，Tarnwick 可协助管理会议相关信息，帮助你预订会议、获取会议安排、整理参会上下文、联动日程与协作流程等。',
    guideUrl: CONNECT_URLS.tencentMeetingGuide,
    mark: '腾',
    color: '#0a6cff',
  },
  {
    appId: 'ctrip-wendao',
    key: 'ctrip-wendao',
    label: '携程问道',
    description: '接入携程问道能力，支持旅行问答、酒店机票查询、行程规划与旅行信息推荐。',
    longDescription: '连接携程问道后，Tarnwick 可协助处理酒店、机票、火车票、景点与行程规划等旅行相关任务。',
    guideUrl: CONNECT_URLS.ctripWendaoGuide,
    mark: '携',
    color: '#2577e3',
  },
  {
    appId: 'email',
    key: 'email',
    label: '个人邮箱',
    description: '接入通用邮箱能力，实现邮件发送、接收、查询等操作。',
    longDescription: '接入通用邮箱能力，实现邮件发送、接收、查询等操作。',
    guideUrl: CONNECT_URLS.emailGuide,
    mark: '邮',
    color: '#f5a623',
  },
  {
    appId: 'baidu-netdisk',
    key: 'baidu-pan',
    label: '百度网盘',
    description: '接入百度网盘开放能力，支持文件存储、管理、分享等操作。',
    longDescription: '接入百度网盘开放能力，支持文件存储、管理、分享等操作。',
    guideUrl: CONNECT_URLS.baiduNetdiskGuide,
    mark: '网',
    color: '#06a7ff',
  },
  {
    appId: 'wps',
    key: 'wps-doc',
    label: 'WPS云文档',
    description: '接入WPS开放平台能力，支持文档创建、编辑、格式转换、在线协作等操作。',
    longDescription: '接入 WPS 开放平台能力，支持文档创建、编辑、格式转换、在线协作等操作。',
    guideUrl: CONNECT_URLS.wpsGuide,
    mark: 'W',
    color: '#e8412c',
  },
  {
    appId: 'chrome-browser',
    key: 'chrome-browser',
    label: 'Chrome/Edge 浏览器',
    description: '接入 Chrome/Edge 浏览器，支持读取页面内容、协助操作等。',
    longDescription: '连接 Chrome/Edge 浏览器后，Tarnwick 可以读取当前打开的页面内容，协助你继续操作。',
    guideUrl: '',
    mark: 'C',
    color: '#34a853',
  },
];

const definitionOf = (appId: string): CardDefinition | undefined => CARD_DEFINITIONS.find((d) => d.appId === appId);

const placeholder = (appId: string): Card => ({
  ...definitionOf(appId)!,
  record: null,
  action: 'connect',
  enabled: false,
  buttonText: '连接',
  busy: false,
});

/** What the page shows before the first list arrives. */
export const placeholderCards = (): Card[] => ['tencent-meeting', 'email', 'baidu-netdisk', 'chrome-browser'].map(placeholder);

const NOT_SET_UP = ['unconfigured', 'coming_soon'];
const ENABLED_STATUSES = ['connected', 'expiring', 'expired'];

/** The card of an application record; none for an application this client does not know. */
export function cardFromRecord(record: AppRecord): Card | null {
  const definition = definitionOf(record.appId);
  if (!definition) return null;
  const base: Card = { ...definition, record, action: 'connect', enabled: false, buttonText: '连接', busy: false };
  if (record.appId === 'chrome-browser') return base;
  const status = record.status ?? '';
  const setUp = !NOT_SET_UP.includes(status);
  const enabled = record.connection ? record.connection.enabled === true : ENABLED_STATUSES.includes(status);
  const badge: Card['badge'] =
    status === 'expiring' ? { text: '即将过期', tone: 'warning' } : status === 'expired' ? { text: '已过期', tone: 'error' } : undefined;
  const manages = setUp || (record.appId === 'email' && (record.accountCount ?? 0) > 0);
  return {
    ...base,
    enabled,
    action: record.appId !== 'email' && setUp ? 'toggle' : 'connect',
    buttonText: manages ? '管理' : '连接',
    ...(badge ? { badge } : {}),
  };
}

/** Between two status polls of a connected (or failing) browser. */
export const BROWSER_POLL_MS = 5000;

export type BrowserState = 'connected' | 'error' | 'unconfigured';

/** The browser's state from its record of the list. */
export function browserStateOf(record: AppRecord | null | undefined): BrowserState {
  const connection = record?.connection;
  if (!connection?.configured) return 'unconfigured';
  if (record?.status === 'connected') return 'connected';
  if (connection.enabled || record?.status === 'disabled') return 'error';
  return 'unconfigured';
}

/** The browser's state from a status poll's answer. */
export function browserStateFromStatus(answer: BrowserStatus | undefined): BrowserState {
  if (answer?.status === 'connected') return 'connected';
  return answer?.app?.connection?.configured ? 'error' : 'unconfigured';
}

/** Whether a dialog shows its "connected" view for the record. */
export function isConnectionMade(record: AppRecord | null | undefined): boolean {
  if (!record) return false;
  return record.connection?.configured === true || ['connected', 'disabled', 'expiring', 'expired'].includes(record.status ?? '');
}

/** The time left until `expiresAt` as text; empty when absent, not finite or past. */
export function remainingTimeText(expiresAt: number | undefined | null, now: number = Date.now()): string {
  if (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt) || expiresAt <= now) return '';
  const minutes = Math.ceil((expiresAt - now) / 60000);
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const rest = minutes % 60;
  if (days > 0) return `${days}天${hours > 0 ? `${hours}小时` : ''}`;
  if (hours > 0) return `${hours}小时${rest > 0 ? `${rest}分钟` : ''}`;
  return `${Math.max(rest, 1)}分钟`;
}

/** The authorization status of a record: its connection's, else its own. */
export const authorizationStatusOf = (record: AppRecord | null | undefined): string =>
  record?.connection?.authorizationStatus ?? record?.authorizationStatus ?? '';

export interface Provider {
  key: string;
  label: string;
  article: string;
}

export const EMAIL_PROVIDERS: readonly Provider[] = [
  { key: 'qq', label: 'QQ邮箱', article: '98993' },
  { key: 'netease', label: '网易邮箱', article: '98998' },
  { key: 'outlook', label: 'Outlook', article: '98999' },
  { key: 'sina', label: '新浪邮箱', article: '99000' },
  { key: 'sohu', label: '搜狐邮箱', article: '99002' },
  { key: 'dravost', label: 'Dravost内部邮箱', article: '99006' },
];

/** A provider's help article; empty while no article base is set. */
export const providerGuideUrl = (provider: Provider | undefined, base: string = CONNECT_URLS.helpArticleBase): string =>
  provider && base ? `${base}${provider.article}` : '';

/** The providers offered: those the engine lists, in the table's order with its names, else the whole table. */
export function providerOptions(list: EmailAccountList | undefined): Provider[] {
  const options = list?.providerOptions;
  if (!Array.isArray(options)) return [...EMAIL_PROVIDERS];
  return EMAIL_PROVIDERS.flatMap((provider) => {
    const offered = options.find((option) => option.providerId === provider.key);
    return offered ? [{ ...provider, label: offered.name || provider.label || provider.key }] : [];
  });
}

export interface EmailAccount {
  id: string;
  provider: string;
  providerLabel: string;
  account: string;
  createdAt?: number;
  isDefault: boolean;
}

/** The engine's accounts as the dialog keeps them; accounts of unknown providers are dropped. */
export function mapAccounts(list: EmailAccountList | undefined): EmailAccount[] {
  const accounts = Array.isArray(list?.accounts) ? list.accounts : [];
  return accounts
    .filter((a) => EMAIL_PROVIDERS.some((p) => p.key === a.providerId))
    .map((a) => ({
      id: a.accountId,
      provider: a.providerId,
      providerLabel: a.providerName ?? '',
      account: a.email,
      createdAt: a.updatedAt,
      isDefault: a.isDefault === true,
    }));
}

/** The length of the authorization code the Baidu Netdisk page hands out (the dialog says so). */
export const BAIDU_CODE_LENGTH = 32;

/** What is wrong with an e-mail address as typed, before any call; null when it is one. */
export function emailAddressProblem(text: string): string | null {
  // One "@" between a local part and a dotted domain, no blanks: the shape every provider takes.
  return /^[^\s@]+@[^\s@.]+(?:\.[^\s@.]+)+$/.test(text.trim()) ? null : '请输入正确的邮箱地址';
}

/** What is wrong with a Baidu authorization code as pasted, before any call; null when it fits. */
export function baiduCodeProblem(code: string): string | null {
  return [...code.trim()].length === BAIDU_CODE_LENGTH ? null : `授权码应为 ${BAIDU_CODE_LENGTH} 位，请检查后重新粘贴`;
}
