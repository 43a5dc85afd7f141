// Messaging-channel calls against an engine: the bots of the three channel kinds
// and the bindings of their accounts to personas. The local engine goes through
// the engine client; a remote site's engine through the cloud client with the
// complete URL and an empty per-call base, so it carries that site's token.
import { apiClient } from './apiClient';
import { httpClient } from './httpClient';

export type ChannelKind = 'feishu' | 'wecom' | 'weixin';

/** The state the engine reports for one bot. */
export interface BotStatus {
  status?: string;
  message?: string;
}

/** A bot record as the engine lists it. */
export interface BotRecord {
  botId: string;
  appId?: string;
  accountId?: string;
  enabled?: boolean;
  configured?: boolean;
  source?: 'manual' | 'installer' | string;
  status?: BotStatus;
  updatedAt?: number;
  baseUrl?: string;
}

export interface BotList {
  bots?: BotRecord[];
}

/** A persona's binding of one channel account. */
export interface BindingRecord {
  avatarId: string;
  match: { channel: ChannelKind; accountId: string };
}

export interface BindingList {
  bindings?: BindingRecord[];
}

export type FeishuConfig = { enabled: true; appId: string; appSecret: string; source: 'manual' };
export type WecomConfig = { enabled: true; botId: string; secret: string; source: 'manual' };
export type BotConfig = FeishuConfig | WecomConfig;

/** The switch body: Feishu names the app, WeCom the bot, WeChat only the switch. */
export type BotSwitch = { appId: string; enabled: boolean } | { botId: string; enabled: boolean } | { enabled: boolean };

export interface InstallStart {
  sessionKey?: string;
  message?: string;
  qrContent?: string;
}

export interface InstallWait {
  connected?: boolean;
  appId?: string;
  botId?: string;
  status?: string;
  message?: string;
}

export interface LoginStart {
  sessionKey?: string;
  message?: string;
  qrcodeUrl?: string;
}

export interface LoginWait {
  connected?: boolean;
  accountId?: string;
  botId?: string;
  message?: string;
}

/** How long one wait call may last on the engine. */
export const WAIT_TIMEOUT_MS = 30000;

// Bot ids come from the engine and from form input: encoded, they cannot change the route.
const botPath = (channel: ChannelKind, botId: string, rest = ''): string => `/${channel}/bots/${encodeURIComponent(botId)}${rest}`;
const waitBody = (sessionKey: string) => ({ sessionKey, timeoutMs: WAIT_TIMEOUT_MS });
const loginBody = (baseUrl?: string) => (baseUrl ? { baseUrl } : {});

// The complete remote URL is the path; the empty per-call base keeps it as built.
const remote = {
  get: <T>(site: string, path: string) => httpClient.get<T>(site + path, undefined, ''),
  post: <T>(site: string, path: string, body?: unknown) => httpClient.post<T>(site + path, body, undefined, ''),
  put: <T>(site: string, path: string, body?: unknown) => httpClient.put<T>(site + path, body, undefined, ''),
  delete: <T>(site: string, path: string) => httpClient.delete<T>(site + path, undefined, ''),
};

export const channelApi = {
  listBots: (channel: ChannelKind) => apiClient.get<BotList>(`/${channel}/bots`),
  getBotStatus: (channel: ChannelKind, botId: string) => apiClient.get<BotStatus>(botPath(channel, botId, '/status')),
  saveBotConfig: (channel: ChannelKind, botId: string, config: BotConfig) => apiClient.post(botPath(channel, botId, '/config'), config),
  toggleBotConfig: (channel: ChannelKind, botId: string, body: BotSwitch) => apiClient.put(botPath(channel, botId, '/config'), body),
  deleteBotConfig: (channel: ChannelKind, botId: string) => apiClient.delete(botPath(channel, botId, '/config')),
  startBotInstall: (channel: ChannelKind, botId: string) => apiClient.post<InstallStart>(botPath(channel, botId, '/install/start'), {}),
  waitBotInstall: (channel: ChannelKind, botId: string, sessionKey: string) =>
    apiClient.post<InstallWait>(botPath(channel, botId, '/install/wait'), waitBody(sessionKey)),
  startBotLogin: (channel: ChannelKind, botId: string, baseUrl?: string) =>
    apiClient.post<LoginStart>(botPath(channel, botId, '/login/start'), loginBody(baseUrl)),
  waitBotLogin: (channel: ChannelKind, botId: string, sessionKey: string) =>
    apiClient.post<LoginWait>(botPath(channel, botId, '/login/wait'), waitBody(sessionKey)),

  listRemoteBots: (channel: ChannelKind, site: string) => remote.get<BotList>(site, `/${channel}/bots`),
  getRemoteBotStatus: (channel: ChannelKind, site: string, botId: string) => remote.get<BotStatus>(site, botPath(channel, botId, '/status')),
  saveRemoteBotConfig: (channel: ChannelKind, site: string, botId: string, config: BotConfig) =>
    remote.post(site, botPath(channel, botId, '/config'), config),
  toggleRemoteBotConfig: (channel: ChannelKind, site: string, botId: string, body: BotSwitch) =>
    remote.put(site, botPath(channel, botId, '/config'), body),
  deleteRemoteBotConfig: (channel: ChannelKind, site: string, botId: string) => remote.delete(site, botPath(channel, botId, '/config')),
  startRemoteBotInstall: (channel: ChannelKind, site: string, botId: string) =>
    remote.post<InstallStart>(site, botPath(channel, botId, '/install/start'), {}),
  waitRemoteBotInstall: (channel: ChannelKind, site: string, botId: string, sessionKey: string) =>
    remote.post<InstallWait>(site, botPath(channel, botId, '/install/wait'), waitBody(sessionKey)),
  startRemoteBotLogin: (channel: ChannelKind, site: string, botId: string, baseUrl?: string) =>
    remote.post<LoginStart>(site, botPath(channel, botId, '/login/start'), loginBody(baseUrl)),
  waitRemoteBotLogin: (channel: ChannelKind, site: string, botId: string, sessionKey: string) =>
    remote.post<LoginWait>(site, botPath(channel, botId, '/login/wait'), waitBody(sessionKey)),
};

const BINDINGS = '/avatar/bindings';

export const bindingApi = {
  list: () => apiClient.get<BindingList>(`${BINDINGS}/list`),
  upsert: (binding: BindingRecord) => apiClient.post(`${BINDINGS}/upsert`, binding),
  remove: (channel: ChannelKind, accountId: string) => apiClient.post(`${BINDINGS}/remove`, { channel, accountId }),
  listRemote: (site: string) => remote.get<BindingList>(site, `${BINDINGS}/list`),
  upsertRemote: (site: string, binding: BindingRecord) => remote.post(site, `${BINDINGS}/upsert`, binding),
  removeRemote: (site: string, channel: ChannelKind, accountId: string) => remote.post(site, `${BINDINGS}/remove`, { channel, accountId }),
};

/** The channel and binding calls of one site: the remote twins bound to its URL, else the local calls. */
export function channelCallsFor(site: string | null) {
  if (!site) {
    return {
      listBots: channelApi.listBots,
      getBotStatus: channelApi.getBotStatus,
      saveBotConfig: channelApi.saveBotConfig,
      toggleBotConfig: channelApi.toggleBotConfig,
      deleteBotConfig: channelApi.deleteBotConfig,
      startBotInstall: channelApi.startBotInstall,
      waitBotInstall: channelApi.waitBotInstall,
      startBotLogin: channelApi.startBotLogin,
      waitBotLogin: channelApi.waitBotLogin,
      listBindings: bindingApi.list,
      upsertBinding: bindingApi.upsert,
      removeBinding: bindingApi.remove,
    };
  }
  return {
    listBots: (channel: ChannelKind) => channelApi.listRemoteBots(channel, site),
    getBotStatus: (channel: ChannelKind, botId: string) => channelApi.getRemoteBotStatus(channel, site, botId),
    saveBotConfig: (channel: ChannelKind, botId: string, config: BotConfig) => channelApi.saveRemoteBotConfig(channel, site, botId, config),
    toggleBotConfig: (channel: ChannelKind, botId: string, body: BotSwitch) => channelApi.toggleRemoteBotConfig(channel, site, botId, body),
    deleteBotConfig: (channel: ChannelKind, botId: string) => channelApi.deleteRemoteBotConfig(channel, site, botId),
    startBotInstall: (channel: ChannelKind, botId: string) => channelApi.startRemoteBotInstall(channel, site, botId),
    waitBotInstall: (channel: ChannelKind, botId: string, sessionKey: string) =>
      channelApi.waitRemoteBotInstall(channel, site, botId, sessionKey),
    startBotLogin: (channel: ChannelKind, botId: string, baseUrl?: string) => channelApi.startRemoteBotLogin(channel, site, botId, baseUrl),
    waitBotLogin: (channel: ChannelKind, botId: string, sessionKey: string) => channelApi.waitRemoteBotLogin(channel, site, botId, sessionKey),
    listBindings: () => bindingApi.listRemote(site),
    upsertBinding: (binding: BindingRecord) => bindingApi.upsertRemote(site, binding),
    removeBinding: (channel: ChannelKind, accountId: string) => bindingApi.removeRemote(site, channel, accountId),
  };
}

export type ChannelCalls = ReturnType<typeof channelCallsFor>;
