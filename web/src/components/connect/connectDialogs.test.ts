// The application dialogs and the page's browser poll over scripted engine
// calls: the WPS poll, the Ctrip fallback section, the eye button.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../api/httpClient';
import { appLinksApi, type WpsAuthorization } from '../../api/appLinksApi';
import * as opener from '../../ipc/opener';
import kit from '../../kit';
import { $Message } from '../../kit/message';
import ConnectPage from '../../views/connect/ConnectPage.vue';
import CtripWendaoConnectModal from './CtripWendaoConnectModal.vue';
import WpsDocConnectModal from './WpsDocConnectModal.vue';
import type { ConnectOpenOptions } from './connectDialog';

enableAutoUnmount(afterEach);

let said: string[];
let opened: string[];

beforeEach(() => {
  document.body.innerHTML = '';
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  setActivePinia(createPinia());
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  said = [];
  for (const kind of ['success', 'error'] as const) {
    vi.spyOn($Message, kind).mockImplementation(((text: unknown) => void said.push(String(text))) as never);
  }
  opened = [];
  vi.spyOn(opener, 'openUrl').mockImplementation(async (url: string) => void opened.push(url));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const options = (appId: string, onSuccess = vi.fn()): ConnectOpenOptions => ({
  label: appId === 'wps' ? 'WPS云文档' : '携程问道',
  icon: appId === 'wps' ? 'wps-doc' : 'ctrip-wendao',
  description: '短描述',
  longDescription: '长描述',
  guideUrl: '',
  app: { appId, status: 'unconfigured' },
  onSuccess,
});
const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);

describe('WPS authorization', () => {
  type Poll = WpsAuthorization | 'fail';
  // [case, polls, polls made, success, message, still waiting]
  const cases: Array<[string, Poll[], number, boolean, string | null, boolean]> = [
    ['connects after two pending polls', [{ state: 'pending' }, { state: 'pending', message: '仍在等待' }, { state: 'connected' }], 3, true, 'WPS云文档 连接成功', false],
    ['a failed state stops with its message', [{ state: 'pending' }, { state: 'failed', message: '用户取消' }], 2, false, '用户取消', false],
    ['a failed poll stops with the fallback', ['fail'], 1, false, '获取 WPS 授权状态失败', false],
    ['keeps waiting while pending', [{ state: 'pending' }, { state: 'pending' }, { state: 'pending' }, { state: 'pending' }], 4, false, null, true],
  ];
  it.each(cases)('%s', async (_name, polls, made, success, text, waiting) => {
    const queue = [...polls];
    vi.spyOn(appLinksApi, 'startWpsAuthorization').mockResolvedValue({ state: 'pending', authUrl: 'http://127.0.0.1:9/auth' });
    const status = vi.spyOn(appLinksApi, 'getWpsAuthorizationStatus').mockImplementation(async () => {
      const next = queue.shift() ?? { state: 'pending' };
      if (next === 'fail') throw new ApiError(0, '');
      return next;
    });
    const onSuccess = vi.fn();
    const wrapper = mount(WpsDocConnectModal, { global: { plugins: [kit] }, attachTo: document.body });
    wrapper.vm.open(options('wps', onSuccess));
    await flushPromises();
    q<HTMLButtonElement>('.wdm-authorize')!.click();
    await flushPromises();
    expect(opened).toEqual(['http://127.0.0.1:9/auth']);
    await vi.advanceTimersByTimeAsync(3 * 2000);
    expect(status).toHaveBeenCalledTimes(made);
    expect(onSuccess).toHaveBeenCalledTimes(success ? 1 : 0);
    if (text) expect(said).toContain(text);
    expect(q('.wdm-authorize')?.textContent ?? '').toBe(waiting ? '等待授权中…' : success ? '' : '打开浏览器授权');
    expect(q('.wdm-heading') !== null).toBe(success);
  });

  it('keeps waiting when the browser cannot be opened, and shows the page to open by hand', async () => {
    vi.mocked(opener.openUrl).mockRejectedValue('Operation not supported');
    vi.spyOn(appLinksApi, 'startWpsAuthorization').mockResolvedValue({ state: 'pending', authUrl: 'http://127.0.0.1:9/auth' });
    const queue: WpsAuthorization[] = [{ state: 'pending' }, { state: 'connected' }];
    vi.spyOn(appLinksApi, 'getWpsAuthorizationStatus').mockImplementation(async () => queue.shift() ?? { state: 'pending' });
    const wrapper = mount(WpsDocConnectModal, { global: { plugins: [kit] }, attachTo: document.body });
    wrapper.vm.open(options('wps'));
    await flushPromises();
    q<HTMLButtonElement>('.wdm-authorize')!.click();
    await flushPromises();
    expect(said).toEqual(['Operation not supported']);
    expect(q('.wdm-authorize')?.textContent).toBe('等待授权中…');
    expect(q('.wdm-manual-link')?.textContent).toBe('http://127.0.0.1:9/auth');
    await vi.advanceTimersByTimeAsync(2000);
    expect(said).toContain('WPS云文档 连接成功');
    expect(q('.wdm-manual')).toBeNull();
  });

  it('stops polling when the dialog closes', async () => {
    vi.spyOn(appLinksApi, 'startWpsAuthorization').mockResolvedValue({ state: 'pending', authUrl: 'http://127.0.0.1:9/auth' });
    const status = vi.spyOn(appLinksApi, 'getWpsAuthorizationStatus').mockResolvedValue({ state: 'pending' });
    const wrapper = mount(WpsDocConnectModal, { global: { plugins: [kit] }, attachTo: document.body });
    wrapper.vm.open(options('wps'));
    await flushPromises();
    q<HTMLButtonElement>('.wdm-authorize')!.click();
    await flushPromises();
    q<HTMLButtonElement>('.wdm-buttons button')!.click();
    await flushPromises();
    const before = status.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(status.mock.calls.length).toBe(before);
  });
});

describe('Ctrip', () => {
  it('shows the fallback section from the error body\'s prompt and hides it on a new attempt; the eye button unmasks', async () => {
    const connect = vi
      .spyOn(appLinksApi, 'connectCtripWendao')
      .mockRejectedValueOnce(new ApiError(429, '下载被限流', { message: '下载被限流', prompt: '按以下步骤安装' }))
      .mockImplementationOnce(() => new Promise(() => undefined));
    const wrapper = mount(CtripWendaoConnectModal, { global: { plugins: [kit] }, attachTo: document.body });
    wrapper.vm.open(options('ctrip-wendao'));
    await flushPromises();
    const field = q<HTMLInputElement>('.ctrip-wendao-modal .tcd-token input')!;
    expect([field.type, q('.secret-eye')!.getAttribute('title')]).toEqual(['password', '显示']);
    q<HTMLButtonElement>('.secret-eye')!.click();
    await flushPromises();
    expect([field.type, q('.secret-eye')!.getAttribute('title')]).toEqual(['text', '隐藏']);

    field.value = '  tok  ';
    field.dispatchEvent(new Event('input'));
    await flushPromises();
    q<HTMLButtonElement>('.tcd-submit')!.click();
    await flushPromises();
    expect(connect).toHaveBeenCalledWith('tok');
    expect(said).toEqual(['携程问道下载被限流，已提供人工安装提示词']);
    expect([q('.tcd-fallback-text')?.textContent, q('pre.tcd-prompt')?.textContent]).toEqual(['下载被限流', '按以下步骤安装']);

    q<HTMLButtonElement>('.tcd-submit')!.click();
    await flushPromises();
    expect(q('.tcd-fallback')).toBeNull();
  });
});

describe('connect page browser poll', () => {
  it('polls every 5000 ms while the browser is connected, stops on a load that finds it unconfigured and on unmount', async () => {
    const browser = (configured: boolean) => ({ appId: 'chrome-browser', status: configured ? 'connected' : 'unconfigured', connection: { configured } });
    const list = vi.spyOn(appLinksApi, 'listApps').mockResolvedValue({ apps: [browser(true)] });
    vi.spyOn(appLinksApi, 'listEmailAccounts').mockResolvedValue({ accounts: [] });
    const status = vi.spyOn(appLinksApi, 'getBrowserStatus').mockResolvedValue({ status: 'disconnected', app: browser(true) });
    const wrapper = mount(ConnectPage, { global: { plugins: [kit] }, attachTo: document.body });
    await flushPromises();
    expect(q('.channel-card--chrome-connected')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(status).toHaveBeenCalledTimes(2);
    expect(q('.channel-card--chrome-error .connect-browser-state')?.textContent).toBe(' 连接异常 ');

    // A check in the dialog reloads the list through its success callback.
    vi.spyOn(appLinksApi, 'connectBrowser').mockResolvedValue({ status: 'connected' });
    const checkInDialog = async () => {
      q<HTMLElement>('.channel-card[data-app-id="chrome-browser"] .connect-card-actions > *')!.click();
      await flushPromises();
      q<HTMLButtonElement>('.chrome-browser-modal .cbm-check')!.click();
      await flushPromises();
    };
    list.mockResolvedValue({ apps: [browser(false)] });
    await checkInDialog();
    expect(list).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(status).toHaveBeenCalledTimes(2);

    list.mockResolvedValue({ apps: [browser(true)] });
    await checkInDialog();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(status).toHaveBeenCalledTimes(3);
    wrapper.unmount();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(status).toHaveBeenCalledTimes(3);
  });
});
