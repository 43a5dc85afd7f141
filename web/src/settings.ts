// Build settings, injected by vite.config.ts from the build environment. Read
// them here only, so every other module sees one typed value.
declare const __TARNWICK_CLOUD_BASE_URL__: string;
declare const __TARNWICK_PHONE_KEY__: string;
declare const __TARNWICK_PAGE_URLS__: {
  agreements: { service: string; legal: string; privacy: string; freeTokens: string; security: string };
  console: { register: string; planOrder: string; orderManage: string; renewal: string };
  defaultPoolId: string;
  about: { product: string; help: string; terms: string };
  docs: string;
  remoteBeta: string;
  weixinGateway: string;
  connect: {
    tencentMeetingGuide: string;
    ctripWendaoGuide: string;
    emailGuide: string;
    baiduNetdiskGuide: string;
    wpsGuide: string;
    helpArticleBase: string;
    chromeInspect: string;
    edgeInspect: string;
  };
};

const trimmed = (url: string): string => url.replace(/\/+$/, '');

/** Scheme and host of the cloud services, without a trailing slash. */
export let CLOUD_BASE_URL: string = trimmed(__TARNWICK_CLOUD_BASE_URL__);

/** The front end's own version, shown on the boot card. */
export const APP_VERSION = '1.5.0';

/** PEM text of the public key the phone number is encrypted under. */
export let PHONE_KEY_PEM: string = __TARNWICK_PHONE_KEY__;

/** The five agreement pages of the sign-in page. */
export const AGREEMENT_URLS = __TARNWICK_PAGE_URLS__.agreements;

/** Cloud-console pages opened in the system browser. */
export const CONSOLE_URLS = __TARNWICK_PAGE_URLS__.console;

/** Pool id carried by the renewal link. */
export const DEFAULT_POOL_ID: string = __TARNWICK_PAGE_URLS__.defaultPoolId;

/** Product introduction, help document and terms of service, linked from the settings' about page. */
export const ABOUT_URLS = __TARNWICK_PAGE_URLS__.about;

/** The product documentation, opened from the home shell's rail. */
export const DOCS_URL: string = __TARNWICK_PAGE_URLS__.docs;

/** The remote sites' beta notes, linked from the welcome dialog. */
export const REMOTE_BETA_URL: string = __TARNWICK_PAGE_URLS__.remoteBeta;

/** The WeChat gateway the channel form offers by default; empty leaves the choice to the engine. */
export const WEIXIN_GATEWAY_URL: string = __TARNWICK_PAGE_URLS__.weixinGateway;

/**
 * Links of the application cards (an empty text is "no link"): the guides, the help centre's
 * article base that a provider's article number follows, and the browsers' remote-debugging pages.
 */
export const CONNECT_URLS = __TARNWICK_PAGE_URLS__.connect;

type SettingsListener = () => void;
const listeners: SettingsListener[] = [];

/** Calls `listener` whenever a setting is replaced (the cloud client recomputes its bases). */
export function onSettingsChange(listener: SettingsListener): void {
  listeners.push(listener);
}

/** Replaces settings at run time; the tests point the front end at their stand-in cloud with it. */
export function overrideSettings(values: { cloudBaseUrl?: string; phoneKeyPem?: string }): void {
  if (values.cloudBaseUrl !== undefined) CLOUD_BASE_URL = trimmed(values.cloudBaseUrl);
  if (values.phoneKeyPem !== undefined) PHONE_KEY_PEM = values.phoneKeyPem;
  for (const listener of listeners) listener();
}
