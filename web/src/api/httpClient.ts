// The client of the cloud services. Requests leave through the shell's HTTP
// facility, so the window's host permissions apply.
import { $Message } from '../kit';
import { CLOUD_BASE_URL } from '../settings';
import { pageFetch } from './pageFacilities';

/** Base of the manager service: accounts, log upload, remote sites and more. */
export const API_BASE_URL = `${CLOUD_BASE_URL}/desktop/manager`;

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

export type ResponseType = 'json' | 'text';

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  params?: Record<string, string | number | boolean>;
  baseURL?: string;
  responseType?: ResponseType;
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
  $Message.error({ content: parseErrorMessage(text), duration: 3 });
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

  buildURL(path: string, params?: RequestOptions['params'], baseURL?: string): string {
    const base = baseURL ?? this.baseURL ?? '';
    let url = base ? base + path : path;
    if (params && Object.keys(params).length > 0) {
      const query = new URLSearchParams();
      for (const [key, value] of Object.entries(params)) query.append(key, String(value));
      url += `?${query.toString()}`;
    }
    return url;
  }

  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T | undefined> {
    const url = this.buildURL(path, options.params, options.baseURL);
    const method = options.method ?? 'GET';
    const headers: Record<string, string> = { ...this.defaultHeaders, ...(options.headers ?? {}) };
    const hasBody = options.body !== undefined;
    if (hasBody) headers['Content-Type'] = 'application/json';
    try {
      const response = await pageFetch(url, {
        method,
        headers,
        body: hasBody ? JSON.stringify(options.body) : null,
      });
      if (!response.ok) {
        const text = await response.text();
        showError(text);
        throw new ApiError(response.status, text || `HTTP ${response.status}`);
      }
      const responseType = options.responseType ?? 'json';
      if (responseType === 'text') return (await response.text()) as T;
      if (responseType === 'json') {
        if (!(response.headers.get('content-type') ?? '').includes('application/json')) return undefined;
        return (await response.json()) as T;
      }
      return undefined;
    } catch (error) {
      if (error instanceof ApiError) throw error;
      const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      throw new ApiError(0, message || '网络请求失败');
    }
  }

  get<T = unknown>(path: string, params?: RequestOptions['params'], baseURL?: string, responseType?: ResponseType) {
    return this.request<T>(path, { method: 'GET', params, baseURL, responseType });
  }

  post<T = unknown>(
    path: string,
    body?: unknown,
    params?: RequestOptions['params'],
    baseURL?: string,
    responseType?: ResponseType,
  ) {
    return this.request<T>(path, { method: 'POST', body, params, baseURL, responseType });
  }
}

/** The one cloud client of the front end. */
export const httpClient = new HttpClient();
