// Application-link calls against the local engine (the page exists for the
// local site only). Tokens, API tokens and authorization codes travel in these
// request bodies only: the engine client logs no body.
import { apiClient } from './apiClient';

/** A connection as the engine keeps it for one application. */
export interface AppConnection {
  configured?: boolean;
  enabled?: boolean;
  /** The account's name; for the browser its version text. */
  accountName?: string;
  authorizationStatus?: string;
  expiresAt?: number;
}

/** An application record of the list. */
export interface AppRecord {
  appId: string;
  status?: string;
  connection?: AppConnection;
  authorizationStatus?: string;
  accountCount?: number;
}

export interface AppList {
  apps?: AppRecord[];
}

export interface AppAnswer {
  app?: AppRecord;
}

export interface AuthorizationStart extends AppAnswer {
  authUrl?: string;
}

export interface WpsAuthorization extends AppAnswer {
  state?: 'connected' | 'failed' | 'pending' | string;
  authUrl?: string;
  message?: string;
}

export interface EmailAccountRecord {
  accountId: string;
  providerId: string;
  providerName?: string;
  email: string;
  updatedAt?: number;
  isDefault?: boolean;
}

export interface EmailAccountList {
  providerOptions?: Array<{ providerId: string; name?: string }>;
  accounts?: EmailAccountRecord[];
}

export interface EmailCreateAnswer {
  app?: AppRecord & { accounts?: EmailAccountRecord[] };
}

export interface BrowserCheck {
  status?: string;
  error?: string;
}

export interface BrowserStatus extends AppAnswer {
  status?: string;
  browserVersion?: string;
  pages?: number;
}

const APPS = '/application-links/apps';
const connection = (app: string): string => `${APPS}/${app}/connection`;
const toggle = (app: string, enabled: boolean) => apiClient.patch(connection(app), { enabled });

export const appLinksApi = {
  listApps: () => apiClient.get<AppList>(APPS),

  connectTencentMeeting: (token: string) => apiClient.put<AppAnswer>(connection('tencent-meeting'), { token, enabled: true }),
  updateTencentMeeting: (enabled: boolean) => toggle('tencent-meeting', enabled),
  deleteTencentMeeting: () => apiClient.delete(connection('tencent-meeting')),

  connectCtripWendao: (token: string) => apiClient.put<AppAnswer>(connection('ctrip-wendao'), { token, enabled: true }),
  updateCtripWendao: (enabled: boolean) => toggle('ctrip-wendao', enabled),
  deleteCtripWendao: () => apiClient.delete(connection('ctrip-wendao')),

  startBaiduNetdiskAuthorization: () => apiClient.post<AuthorizationStart>(`${APPS}/baidu-netdisk/authorization/start`),
  connectBaiduNetdisk: (authCode: string) => apiClient.put<AppAnswer>(connection('baidu-netdisk'), { authCode, enabled: true }),
  updateBaiduNetdisk: (enabled: boolean) => toggle('baidu-netdisk', enabled),
  deleteBaiduNetdisk: () => apiClient.delete(connection('baidu-netdisk')),

  startWpsAuthorization: () => apiClient.post<WpsAuthorization>(`${APPS}/wps/authorization/start`),
  getWpsAuthorizationStatus: () => apiClient.get<WpsAuthorization>(`${APPS}/wps/authorization/status`),
  updateWps: (enabled: boolean) => toggle('wps', enabled),
  deleteWps: () => apiClient.delete(connection('wps')),

  listEmailAccounts: () => apiClient.get<EmailAccountList>(`${APPS}/email/accounts`),
  createEmailAccount: (providerId: string, email: string, authCode: string) =>
    apiClient.post<EmailCreateAnswer>(`${APPS}/email/accounts`, { providerId, email, authCode, enabled: true }),
  setDefaultEmailAccount: (accountId: string) => apiClient.put(`${APPS}/email/default`, { accountId }),
  // The id comes from the engine: encoded, it cannot change the route.
  deleteEmailAccount: (accountId: string) => apiClient.delete(`${APPS}/email/accounts/${encodeURIComponent(accountId)}`),

  connectBrowser: () => apiClient.put<BrowserCheck>(connection('chrome-browser')),
  getBrowserStatus: () => apiClient.get<BrowserStatus>(`${APPS}/chrome-browser/status`),
  deleteBrowser: () => apiClient.delete(connection('chrome-browser')),
};
