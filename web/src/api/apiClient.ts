// The client of the local engine's HTTP API. Requests leave through the shell's
// HTTP facility, so the main window's loopback permission applies. It sends JSON
// with no credentials of its own: the engine trusts its loopback caller, and the
// remote sites' engines are reached through the cloud client instead.
import { ApiError, queryString, releaseBody, type QueryParams } from './httpClient';
import { pageFetch } from './pageFacilities';
import { endSignInAfter401 } from './reporting';
import { getServerUrl } from './serverUrl';

export { ApiError } from './httpClient';
export type { QueryParams } from './httpClient';

/** Base used for one request when the shell knows no engine URL yet. */
export const FALLBACK_BASE_URL = 'http://localhost:4096';

export interface ApiRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  params?: QueryParams;
}

// A Response cannot carry a body for these statuses, whatever its headers say.
const NULL_BODY_STATUSES = new Set([204, 205, 304]);

/** Absent, null and empty-text bodies are left off; everything else, `{}` included, goes as JSON. */
function bodyText(body: unknown): string | null {
  if (body === undefined || body === null || body === '') return null;
  return JSON.stringify(body);
}

/** The defaults with the call's own headers laid over them; header names match in any case. */
function mergeHeaders(defaults: Readonly<Record<string, string>>, own: Record<string, string> | undefined): Record<string, string> {
  const merged: Record<string, string> = { ...defaults };
  for (const [name, value] of Object.entries(own ?? {})) {
    for (const key of Object.keys(merged)) if (key.toLowerCase() === name.toLowerCase()) delete merged[key];
    merged[name] = value;
  }
  return merged;
}

async function failureOf(response: Response): Promise<ApiError> {
  const text = await response.text();
  let message = text || `HTTP ${response.status}`;
  let data: unknown;
  try {
    data = JSON.parse(text);
    if (data !== null && typeof data === 'object') {
      const own = (data as { message?: unknown }).message;
      if (typeof own === 'string' && own !== '') message = own;
    }
  } catch {
    data = undefined;
  }
  return new ApiError(response.status, message, data);
}

class ApiClient {
  private readonly defaultHeaders: Readonly<Record<string, string>> = { 'Content-Type': 'application/json' };

  /** The engine's base URL; the fallback for this call only while the shell knows none. */
  async getBaseURL(): Promise<string> {
    try {
      // The lookup keeps the answer for the page's life, so later calls do not ask again.
      return await getServerUrl();
    } catch {
      console.warn('Failed to get server URL, using fallback');
      return FALLBACK_BASE_URL;
    }
  }

  /** Base URL + path, plus the form-encoded query when `params` has a key. */
  async buildURL(path: string, params?: QueryParams): Promise<string> {
    return (await this.getBaseURL()) + path + queryString(params);
  }

  /** Resolves with the parsed JSON answer, or nothing when it is not JSON; rejects with an `ApiError`. */
  async request<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T | undefined> {
    try {
      const url = await this.buildURL(path, options.params);
      const response = await pageFetch(url, {
        method: options.method ?? 'GET',
        headers: mergeHeaders(this.defaultHeaders, options.headers),
        body: bodyText(options.body),
      });
      // The local engine has no refresh path: a 401 always ends the signed-in state.
      if (response.status === 401) await endSignInAfter401(new ApiError(401, '认证已过期'));
      if (!response.ok) throw await failureOf(response);
      if (NULL_BODY_STATUSES.has(response.status)) return undefined;
      if (!(response.headers.get('content-type') ?? '').includes('application/json')) return releaseBody(response);
      return JSON.parse(await response.text()) as T;
    } catch (error) {
      if (error instanceof ApiError) throw error;
      const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
      throw new ApiError(0, message || '网络请求失败');
    }
  }

  get<T = unknown>(path: string, params?: QueryParams): Promise<T | undefined> {
    return this.request<T>(path, { method: 'GET', params });
  }

  delete<T = unknown>(path: string, params?: QueryParams): Promise<T | undefined> {
    return this.request<T>(path, { method: 'DELETE', params });
  }

  post<T = unknown>(path: string, body?: unknown, params?: QueryParams): Promise<T | undefined> {
    return this.request<T>(path, { method: 'POST', body, params });
  }

  put<T = unknown>(path: string, body?: unknown, params?: QueryParams): Promise<T | undefined> {
    return this.request<T>(path, { method: 'PUT', body, params });
  }

  patch<T = unknown>(path: string, body?: unknown, params?: QueryParams): Promise<T | undefined> {
    return this.request<T>(path, { method: 'PATCH', body, params });
  }
}

/** The one client of the local engine. */
export const apiClient = new ApiClient();
