// The client of the cloud services. Requests leave through the shell's HTTP
// facility, so the window's host permissions apply. It adds the default headers
// and the signed-in user's token, logs every exchange without its secrets, shows
// the server's message as a toast (through the installed hooks) and recovers once
// from an expired token.
import { CLOUD_BASE_URL, onSettingsChange } from '../settings';
import { redactJsonText, redactSecrets } from '../utils/redact';
import { pageFetch } from './pageFacilities';
import { endSignInAfter401, installedAuthHooks, reportError } from './reporting';

export { setAuthHooks, type AuthHooks } from './reporting';

/** Base of the manager service: accounts, subscriptions, log upload, remote sites and more. */
export let API_BASE_URL = `${CLOUD_BASE_URL}/desktop/manager`;
/** Base of the agent service: workspace files. */
export let API_FILE_URL = `${CLOUD_BASE_URL}/desktop/agent`;
/** Base of the security service. */
export let API_SECURITY_URL = `${CLOUD_BASE_URL}/desktop/security`;

onSettingsChange(() => {
  API_BASE_URL = `${CLOUD_BASE_URL}/desktop/manager`;
  API_FILE_URL = `${CLOUD_BASE_URL}/desktop/agent`;
  API_SECURITY_URL = `${CLOUD_BASE_URL}/desktop/security`;
});

/** Default value of the "service-version" header. */
export const DEFAULT_SERVICE_VERSION = '1.14.0';

/** The error of both front-end HTTP clients; `status` 0 when no answer was obtained. */
export class ApiError extends Error {
  override readonly name = 'ApiError';
  readonly status: number;
  readonly data: unknown;

  constructor(status: number, message: string, data?: unknown) {
    super(message);
    this.status = status;
    this.data = data;
  }
}

export type ResponseType = 'json' | 'text' | 'arrayBuffer';
export type QueryParams = Record<string, string | number | boolean>;

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  params?: QueryParams;
  baseURL?: string;
  responseType?: ResponseType | string;
}

/** The server's own message in an error text: `errorMessage`, else a string `detail`, else the text. */
export function parseErrorMessage(text: string): string {
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object') {
      const { errorMessage, detail } = parsed as { errorMessage?: unknown; detail?: unknown };
      if (typeof errorMessage === 'string' && errorMessage !== '') return errorMessage;
      if (typeof detail === 'string') return detail;
    }
  } catch {
    // not JSON: the text itself
  }
  return text;
}

/** Shows the parsed server message as a 3-second error toast. */
export function showError(text: string): void {
  reportError(parseErrorMessage(text));
}

const REFRESH_POLL_MS = 100;
const REFRESH_WAIT_MS = 30_000;
let coordination: Promise<boolean> | null = null;

/** One refresh shared by every request that met a 401; true when a token is then present. */
function coordinateRefresh(): Promise<boolean> {
  if (coordination) return coordination;
  coordination = (async () => {
    const hooks = installedAuthHooks();
    if (!hooks) return false;
    try {
      if (!hooks.isRefreshing()) await hooks.doRefreshToken();
      const started = Date.now();
      while (hooks.isRefreshing() && Date.now() - started < REFRESH_WAIT_MS) {
        await new Promise((r) => setTimeout(r, REFRESH_POLL_MS));
      }
      return Boolean(hooks.token());
    } catch {
      return false;
    }
  })().finally(() => {
    coordination = null;
  });
  return coordination;
}

/** Lets the shell drop an answer whose body is not wanted; an unread body would hold its request open. */
export function releaseBody(response: Response): undefined {
  void response.body?.cancel().catch(() => undefined);
  return undefined;
}

const isForm = (body: unknown): body is FormData => typeof FormData !== 'undefined' && body instanceof FormData;
const skipsToken = (url: string): boolean => url.includes('/auth/login') || url.includes('/auth/captcha');
const elapsed = (started: number): string => (performance.now() - started).toFixed(2);

/** "?" and the form-encoded parameters; nothing when there are none. */
export function queryString(params: QueryParams | undefined): string {
  if (!params || Object.keys(params).length === 0) return '';
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) query.append(key, String(value));
  return `?${query.toString()}`;
}

class HttpClient {
  private baseURL: string | undefined;
  private readonly defaultHeaders: Record<string, string> = { 'service-version': DEFAULT_SERVICE_VERSION };

  setDefaultHeader(name: string, value: string): void {
    this.defaultHeaders[name] = value;
  }

  removeDefaultHeader(name: string): void {
    delete this.defaultHeaders[name];
  }

  getDefaultHeader(name: string): string | undefined {
    return this.defaultHeaders[name];
  }

  setBaseURL(url: string): void {
    this.baseURL = url;
  }

  getBaseURL(): string | undefined {
    return this.baseURL;
  }

  buildURL(path: string, params?: QueryParams, baseURL?: string): string {
    const base = baseURL ?? this.baseURL ?? '';
    return (base ? base + path : path) + queryString(params);
  }

  request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T | undefined> {
    return this.send<T>(path, options, false);
  }

  private async send<T>(path: string, options: RequestOptions, isRetry: boolean): Promise<T | undefined> {
    const url = this.buildURL(path, options.params, options.baseURL);
    const method = options.method ?? 'GET';
    const started = performance.now();
    try {
      const headers: Record<string, string> = { ...this.defaultHeaders, ...(options.headers ?? {}) };
      const hasBody = options.body !== undefined && options.body !== null;
      const form = hasBody && isForm(options.body);
      if (form) {
        // The transport writes the multipart boundary itself.
        for (const name of Object.keys(headers)) if (name.toLowerCase() === 'content-type') delete headers[name];
      } else if (hasBody) {
        headers['Content-Type'] = 'application/json';
      }
      if (!('Authorization' in headers) && !('authorization' in headers) && !skipsToken(url)) {
        const token = installedAuthHooks()?.token();
        if (token) headers.Authorization = `Bearer ${token}`;
      }
      const hasAuthorization = 'Authorization' in headers || 'authorization' in headers;
      const bodyText = form ? undefined : hasBody ? JSON.stringify(options.body) : undefined;
      const isAuthUrl = url.includes('/auth/');
      console.log('%c[请求]', 'color: #0066cc; font-weight: bold', {
        url,
        method,
        headers: redactSecrets(headers),
        hasAuthorization,
        body: form ? 'FormData' : isAuthUrl || bodyText === undefined ? undefined : redactJsonText(bodyText),
      });

      const response = await pageFetch(url, {
        method,
        headers,
        body: form ? (options.body as FormData) : (bodyText ?? null),
      });
      console.log('request url:', url);

      if (response.status === 401 && hasAuthorization && !skipsToken(url)) {
        if (url.includes('/auth/refresh')) {
          console.warn('[认证] /auth/refresh 返回401，交由调用方处理，避免递归刷新');
        } else {
          if (!isRetry) {
            console.log('[认证] 收到401，尝试刷新Token并重试请求');
            if (await coordinateRefresh()) {
              // The new token comes with the default headers.
              return await this.send<T>(path, options, true);
            }
            console.warn('[认证] Token刷新失败，进入登录状态');
          }
          await endSignInAfter401(new ApiError(401, '认证已过期'));
        }
      }

      if (!response.ok) {
        const text = await response.text();
        showError(text);
        throw new ApiError(response.status, text || `HTTP ${response.status}`);
      }

      console.log('%c[响应]', 'color: #009900; font-weight: bold', {
        url,
        status: response.status,
        statusText: response.statusText,
        headers: redactSecrets(Object.fromEntries(response.headers.entries())),
      });
      return await this.decode<T>(response, url, isAuthUrl, options.responseType ?? 'json');
    } catch (error) {
      if (error instanceof ApiError) throw error;
      const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      throw new ApiError(0, message || '网络请求失败');
    } finally {
      console.log(`[耗时] ${method} ${url}: ${elapsed(started)}ms`);
    }
  }

  private async decode<T>(response: Response, url: string, isAuthUrl: boolean, type: string): Promise<T | undefined> {
    const logBody = (data: unknown): void => {
      if (isAuthUrl) console.log('%c[响应体]', 'color: #009900', { url });
      else console.log('%c[响应体]', 'color: #009900', { url, data: redactSecrets(data) });
    };
    if (type === 'json') {
      if (!(response.headers.get('content-type') ?? '').includes('application/json')) return releaseBody(response);
      const data = (await response.json()) as T;
      logBody(data);
      return data;
    }
    if (type === 'text') {
      const text = await response.text();
      logBody(isAuthUrl ? undefined : redactJsonText(text));
      return text as T;
    }
    if (type === 'arrayBuffer') {
      const bytes = await response.arrayBuffer();
      console.log('%c[响应体]', 'color: #009900', { url, byteLength: bytes.byteLength });
      return bytes as T;
    }
    return releaseBody(response);
  }

  get<T = unknown>(path: string, params?: QueryParams, baseURL?: string, responseType?: ResponseType) {
    return this.request<T>(path, { method: 'GET', params, baseURL, responseType });
  }

  delete<T = unknown>(path: string, params?: QueryParams, baseURL?: string, responseType?: ResponseType) {
    return this.request<T>(path, { method: 'DELETE', params, baseURL, responseType });
  }

  post<T = unknown>(path: string, body?: unknown, params?: QueryParams, baseURL?: string, responseType?: ResponseType) {
    return this.request<T>(path, { method: 'POST', body, params, baseURL, responseType });
  }

  put<T = unknown>(path: string, body?: unknown, params?: QueryParams, baseURL?: string, responseType?: ResponseType) {
    return this.request<T>(path, { method: 'PUT', body, params, baseURL, responseType });
  }

  patch<T = unknown>(path: string, body?: unknown, params?: QueryParams, baseURL?: string, responseType?: ResponseType) {
    return this.request<T>(path, { method: 'PATCH', body, params, baseURL, responseType });
  }

  download(path: string, params?: QueryParams, baseURL?: string) {
    return this.request<ArrayBuffer>(path, { method: 'GET', params, baseURL, responseType: 'arrayBuffer' });
  }
}

/** The one cloud client of the front end. */
export const httpClient = new HttpClient();
