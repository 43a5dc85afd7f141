// Turns an engine error (a failed answer's `error`, or a "session.error" event's)
// into what the user reads: a text and, for the plan and quota cases, the console
// pages that resolve them.
import { CONSOLE_URLS } from '../settings';
import { pageUrl } from '../utils/pageUrl';

export interface ErrorLink {
  text: string;
  url: string;
}

export interface ErrorDisplay {
  message: string;
  link?: ErrorLink[];
}

type Fields = Record<string, unknown>;

const isRecord = (value: unknown): value is Fields => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);
const field = (value: unknown, key: string): unknown => (isRecord(value) ? value[key] : undefined);
const numeric = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

function parsedJson(value: unknown): unknown {
  const raw = text(value);
  if (raw === undefined) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

/** A whole-message pattern, ignoring case, where "*" stands for any run of characters. */
function matches(pattern: string, message: string): boolean {
  const source = pattern
    .split('*')
    .map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
    .join('[\\s\\S]*');
  return new RegExp(`^${source}$`, 'i').test(message);
}

const orderLink = (): ErrorLink => ({ text: '订购', url: pageUrl(CONSOLE_URLS.planOrder, { fromSource: 'tarnwick' }) });
const registerLink = (): ErrorLink => ({ text: '注册', url: CONSOLE_URLS.register });

interface Rule {
  status?: number;
  pattern?: string;
  code?: string;
  message: string;
  links: () => ErrorLink[];
}

const RULES: Rule[] = [
  {
    status: 403,
    pattern: '*token run out*',
    message: '您的免费额度已用尽，请前往Nimbrel订购Vantor继续使用',
    links: () => [orderLink()],
  },
  {
    code: 'free_trial_exhausted',
    message: '您的免费体验活动已结束（额度用完/体验到期），请注册Nimbrel账号并订购Vantor后继续使用',
    links: () => [registerLink(), orderLink()],
  },
  {
    code: 'subscription_required',
    message: '您的免费体验活动已结束（额度用完/体验到期），请订购Vantor后继续使用',
    links: () => [orderLink()],
  },
  { code: 'quota_exhausted', message: '您的Vantor阶段/总额度已用完，请等待下一个可使用时段', links: () => [] },
];

function byName(error: unknown, message: string, status: number | undefined): string {
  switch (field(error, 'name')) {
    case 'ProviderAuthError': {
      const provider = text(field(error, 'providerID')) ?? 'provider';
      return message || `Authentication failed for ${provider}. Please reconnect or check your API key.`;
    }
    case 'APIError':
      if (status === 401 || status === 403)
        return message || 'Authentication failed. Please check your API key or reconnect the provider.';
      if (status === 429) return message || 'Rate limit exceeded. Please wait and try again.';
      return message || (status === undefined ? 'API error' : `API error (${status})`);
    case 'MessageAbortedError':
      return message || 'Request was cancelled';
    case 'MessageOutputLengthError':
      return message || 'Output length limit exceeded';
    default:
      return message || 'An unexpected error occurred';
  }
}

/** The display of an engine error: its text and, for plan and quota errors, links to the console. */
export function handleSessionError(error: unknown): ErrorDisplay {
  if (error === null || error === undefined) return { message: 'An unknown error occurred' };

  const detail = isRecord(field(error, 'data')) ? field(error, 'data') : error;
  const body = parsedJson(field(detail, 'responseBody'));

  const message =
    text(field(body, 'errorMessage')) ??
    text(field(body, 'message')) ??
    text(field(body, 'detail')) ??
    text(field(detail, 'message')) ??
    text(field(error, 'errorMessage')) ??
    text(field(error, 'message')) ??
    '';
  const status = numeric(field(detail, 'statusCode')) ?? numeric(field(error, 'statusCode'));
  const code =
    text(field(field(detail, 'error'), 'code')) ??
    text(field(detail, 'code')) ??
    text(field(field(error, 'error'), 'code')) ??
    text(field(error, 'code')) ??
    text(field(field(body, 'error'), 'code')) ??
    text(field(body, 'code'));

  for (const rule of RULES) {
    if (rule.status !== undefined && rule.status !== status) continue;
    if (rule.pattern !== undefined && !matches(rule.pattern, message)) continue;
    if (rule.code !== undefined && rule.code !== code) continue;
    const links = rule.links();
    return links.length > 0 ? { message: rule.message, link: links } : { message: rule.message };
  }
  return { message: byName(error, message, status) };
}
