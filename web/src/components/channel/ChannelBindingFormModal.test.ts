// The binding form over scripted channel calls and fake timers: the wait
// sequences of the QR sessions, the save rules and the WeChat replacement.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelCalls, ChannelKind, InstallWait, LoginWait } from '../../api/channelApi';
import kit from '../../kit';
import { $Message } from '../../kit/message';
import { CONFIRM_REMOVE_DELAY } from '../../kit/modal';
import { useChannelStore } from '../../stores/channel';
import { toCompanion } from '../../utils/companionRecord';
import ChannelBindingFormModal from './ChannelBindingFormModal.vue';
import { conflictText, saveErrorText } from './channelRules';

vi.mock('../../utils/qrcode', () => ({ qrDataUrl: async (text: string) => `data:image/png;base64,${btoa(text)}` }));

enableAutoUnmount(afterEach);

type Step = InstallWait | LoginWait | 'fail' | 'hang';
let steps: Step[];
let waitTimes: number[];
let calls: { [K in keyof ChannelCalls]: ReturnType<typeof vi.fn> };
let store: ReturnType<typeof useChannelStore>;
let release: ((answer: InstallWait) => void) | null;

function nextWait(): Promise<unknown> {
  waitTimes.push(Date.now());
  const step = steps.shift() ?? 'hang';
  if (step === 'fail') return Promise.reject(new Error(''));
  if (step === 'hang') return new Promise((resolve) => (release = resolve));
  return Promise.resolve(step);
}

beforeEach(() => {
  document.body.innerHTML = '';
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 1_700_000_000_000 });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  said = [];
  for (const kind of ['success', 'error'] as const) {
    vi.spyOn($Message, kind).mockImplementation(((text: unknown) => void said.push(String(text))) as never);
  }
  setActivePinia(createPinia());
  store = useChannelStore();
  steps = [];
  waitTimes = [];
  release = null;
  const ok = () => vi.fn(async () => true);
  calls = {
    listBots: ok(),
    getBotStatus: ok(),
    saveBotConfig: ok(),
    toggleBotConfig: ok(),
    deleteBotConfig: ok(),
    startBotInstall: vi.fn(async () => ({ sessionKey: 'key-1', message: '请扫码', qrContent: 'qr-text' })),
    waitBotInstall: vi.fn(nextWait),
    startBotLogin: vi.fn(async () => ({ sessionKey: 'key-2', message: '请扫码登录', qrcodeUrl: 'login-text' })),
    waitBotLogin: vi.fn(nextWait),
    listBindings: ok(),
    upsertBinding: ok(),
    removeBinding: ok(),
  };
  vi.spyOn(store, 'calls').mockReturnValue(calls as unknown as ChannelCalls);
  vi.spyOn(store, 'loadAll').mockResolvedValue();
  vi.spyOn(store, 'upsertBinding').mockResolvedValue();
  store.avatars = [
    toCompanion({ id: 'default', displayName: 'Tarnwick', default: true }),
    toCompanion({ id: 'avt_1', displayName: '研究员' }),
    toCompanion({ id: 'avt_2', displayName: '写手' }),
  ];
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

let wrapper: VueWrapper<InstanceType<typeof ChannelBindingFormModal>>;
async function open(options: Parameters<InstanceType<typeof ChannelBindingFormModal>['open']>[0]): Promise<void> {
  wrapper = mount(ChannelBindingFormModal, { global: { plugins: [kit] }, attachTo: document.body });
  void wrapper.vm.open(options);
  await flushPromises();
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(`.channel-binding-form ${selector}`);
const click = async (selector: string) => {
  q(selector)!.click();
  await flushPromises();
};
let said: string[];
const toasts = () => said;
const shown = () => q('.cbf-buttons') !== null && getComputedStyle(document.querySelector('.vexlo-modal-wrap')!).display !== 'none';

async function chooseTab(channel: ChannelKind, label: string): Promise<void> {
  const tab = [...document.querySelectorAll<HTMLElement>(`.cbf-${channel} .vexlo-tabs-tab`)].find((t) => t.textContent?.includes(label))!;
  tab.click();
  await flushPromises();
}

async function type(selector: string, text: string): Promise<void> {
  const input = q<HTMLInputElement>(`${selector} input`)!;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
}

async function startSession(channel: ChannelKind): Promise<void> {
  await open({ mode: 'create', channel });
  if (channel !== 'weixin') await chooseTab(channel, '扫码接入');
  await click('.cbf-submit');
}

describe('QR sessions', () => {
  // [case, channel, answers, waits made, gaps between them, binding, toast, closed]
  const cases: Array<[string, ChannelKind, Step[], number, number[], [string, string] | null, string | null, boolean]> = [
    ['Feishu connects on its second wait', 'feishu', [{ status: 'pending', message: '等待中' }, { connected: true, appId: 'cli_9' }], 2, [1200], ['feishu', 'cli_9'], '飞书接入成功', true],
    ['a Feishu "denied" stops', 'feishu', [{ status: 'denied', message: '用户拒绝授权' }], 1, [], null, '用户拒绝授权', false],
    ['a WeCom "denied" keeps polling', 'wecom', [{ status: 'denied', message: '被拒绝' }, { connected: true, botId: 'wb_9' }], 2, [1200], ['wecom', 'wb_9'], '企业微信接入成功', true],
    ['a WeCom "expired" stops', 'wecom', [{ status: 'expired', message: '二维码已过期' }], 1, [], null, '二维码已过期', false],
    ['WeChat repeats whatever the status', 'weixin', [{ status: 'expired' } as LoginWait, { status: 'error' } as LoginWait, { connected: true, accountId: 'wxid_9' }], 3, [1200, 1200], ['weixin', 'wxid_9'], '微信接入成功', true],
    ['WeChat binds the bot id without an account', 'weixin', [{ connected: true, botId: 'wx_9' }], 1, [], ['weixin', 'wx_9'], '微信接入成功', true],
    ['WeChat binds the pending id without either', 'weixin', [{ connected: true }], 1, [], ['weixin', 'pending_weixin_1700000000000'], '微信接入成功', true],
    ['a failed call waits 2000 ms', 'feishu', ['fail', { connected: true, appId: 'cli_9' }], 2, [2000], ['feishu', 'cli_9'], '飞书接入成功', true],
  ];
  it.each(cases)('%s', async (_name, channel, answers, waits, gaps, binding, toast, closed) => {
    steps = [...answers];
    await startSession(channel);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(waitTimes).toHaveLength(waits);
    expect(waitTimes.slice(1).map((t, i) => t - waitTimes[i]!)).toEqual(gaps);
    expect(vi.mocked(store.upsertBinding).mock.calls).toEqual(binding ? [['default', ...binding]] : []);
    if (toast) expect(toasts()).toContain(toast);
    expect(shown()).toBe(!closed);
  });

  it('uses the pending id and the session key of the start call, and draws its QR text', async () => {
    steps = [{ status: 'pending' }];
    await startSession('wecom');
    expect(calls.startBotInstall).toHaveBeenCalledWith('wecom', 'pending_wecom_1700000000000');
    expect(calls.waitBotInstall).toHaveBeenCalledWith('wecom', 'pending_wecom_1700000000000', 'key-1');
    expect(q<HTMLImageElement>('.cbf-wecom .cbf-qr')!.src).toBe(`data:image/png;base64,${btoa('qr-text')}`);
  });

  it('stops waiting when closed mid-wait, and drops an answer that arrives after the close', async () => {
    steps = [{ status: 'pending' }];
    await startSession('feishu');
    await click('.cbf-cancel');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(waitTimes).toHaveLength(1);

    steps = ['hang'];
    await startSession('weixin');
    await click('.cbf-cancel');
    release!({ connected: true, appId: 'cli_late' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store.upsertBinding).not.toHaveBeenCalled();
    expect(toasts()).not.toContain('微信接入成功');
    expect(calls.waitBotLogin).toHaveBeenCalledTimes(1);
  });
});

describe('manual save', () => {
  it.each([
    ['feishu', 'Request failed: INVALID PARAM appId', '参数无效，请检查 APP ID 和 Secret 是否正确'],
    ['feishu', 'Invalid AppID given', 'APP ID 无效，请检查后重试'],
    ['wecom', 'invalid app_secret', 'APP Secret 无效，请检查后重试'],
    ['wecom', 'Invalid Credential for bot', '凭证无效，请检查 APP ID 和 Secret 是否正确'],
    ['feishu', 'invalid param and invalid appid', '参数无效，请检查 APP ID 和 Secret 是否正确'],
    ['feishu', '网络不可用', '网络不可用'],
    ['feishu', '', '飞书配置保存失败'],
    ['wecom', '', '企业微信配置保存失败'],
  ] as const)('%s: "%s" shows "%s"', (channel, error, text) => expect(saveErrorText(channel, error)).toBe(text));

  it('refuses an account bound to another persona before any call', async () => {
    store.bindings = [{ avatarId: 'avt_2', match: { channel: 'feishu', accountId: 'cli_x' } }];
    await open({ mode: 'create', channel: 'feishu', companionId: 'avt_1' });
    await type('.cbf-feishu-app-id', '  cli_x ');
    await type('.cbf-feishu-secret', 'secret-1');
    await click('.cbf-submit');
    expect(toasts()).toEqual(['飞书 的 cli_x 已绑定到分身"写手",请先解绑。']);
    expect(calls.saveBotConfig).not.toHaveBeenCalled();
    expect(conflictText('wecom', 'wb_1', undefined)).toBe('企业微信 的 wb_1 已绑定到其它分身,请先解绑。');
  });

  it('saves the configuration under the trimmed id, binds, reloads and closes; a failure keeps it open with the mapped text', async () => {
    await open({ mode: 'create', channel: 'wecom' });
    await type('.cbf-wecom-bot-id', ' wb_1 ');
    await type('.cbf-wecom-secret', 'secret-2');
    calls.saveBotConfig.mockRejectedValueOnce(new Error('invalid credential'));
    await click('.cbf-submit');
    expect(toasts()).toContain('凭证无效，请检查 APP ID 和 Secret 是否正确');
    expect(shown()).toBe(true);
    await click('.cbf-submit');
    expect(calls.saveBotConfig).toHaveBeenLastCalledWith('wecom', 'wb_1', { enabled: true, botId: 'wb_1', secret: 'secret-2', source: 'manual' });
    expect(vi.mocked(store.upsertBinding).mock.calls).toEqual([['default', 'wecom', 'wb_1']]);
    expect(toasts()).toContain('企业微信配置已保存');
    expect(shown()).toBe(false);
  });
});

describe('personas', () => {
  const options = () => [...document.querySelectorAll('.vexlo-select-item .cbf-persona-name')].map((e) => e.textContent?.trim());
  const chosen = () => q('.cbf-persona .vexlo-select-selected-value')?.textContent?.trim();
  beforeEach(() => {
    store.feishuBots = [{ botId: 'cli_1', appId: 'cli_1' }];
    store.bindings = [{ avatarId: 'avt_1', match: { channel: 'feishu', accountId: 'cli_1' } }];
  });

  it('offers those without a bound row on the channel and preselects the given one when it exists', async () => {
    await open({ mode: 'create', channel: 'feishu', companionId: 'avt_2' });
    expect([options(), chosen()]).toEqual([['Tarnwick', '写手'], '写手']);
  });

  it('falls back to the first selectable persona, and re-picks when the chosen channel excludes it', async () => {
    store.bindings = [{ avatarId: 'default', match: { channel: 'feishu', accountId: 'cli_1' } }];
    await open({ mode: 'create', companionId: 'nobody' });
    expect(chosen()).toBe('研究员');
    await click('.cbf-channel-card[data-channel="wecom"]');
    expect(chosen()).toBe('研究员');
    expect(options()).toEqual(['Tarnwick', '研究员', '写手']);
  });

  it('locks the persona to the row when editing', async () => {
    await open({ mode: 'edit', row: store.rows[0]! });
    expect([options(), chosen()]).toEqual([['研究员'], '研究员']);
    expect(q('.cbf-channels')).toBeNull();
    expect(q<HTMLInputElement>('.cbf-feishu-app-id input')!.disabled).toBe(true);
  });
});

describe('WeChat replacement', () => {
  beforeEach(() => {
    store.weixinBots = [{ botId: 'wx_1', accountId: 'wxid_1', configured: true }];
    store.bindings = [{ avatarId: 'avt_1', match: { channel: 'weixin', accountId: 'wxid_1' } }];
  });
  const confirmText = () => document.querySelector('.channel-replace-text')?.textContent;
  const confirmButton = (index: number) => document.querySelectorAll<HTMLButtonElement>('.vexlo-modal-confirm-footer button')[index]!;

  it.each([
    ['OK deletes the old row and logs in', 1, null, true],
    ['cancel stops', 0, null, false],
    ['a failed delete stops with its text', 1, '删除失败了', false],
  ] as const)('%s', async (_name, button, failure, goesOn) => {
    const deleteRow = vi.spyOn(store, 'deleteRow');
    if (failure) deleteRow.mockRejectedValue(new Error(failure));
    else deleteRow.mockResolvedValue();
    steps = ['hang'];
    await open({ mode: 'create', channel: 'weixin', companionId: 'avt_2' });
    await click('.cbf-submit');
    expect(confirmText()).toBe('当前微信已绑定到分身"研究员",继续将解除原绑定并重新扫码登录,然后绑定到当前分身。');
    confirmButton(button).click();
    await flushPromises();
    expect(deleteRow).toHaveBeenCalledTimes(button === 1 ? 1 : 0);
    expect(calls.startBotLogin).toHaveBeenCalledTimes(goesOn ? 1 : 0);
    if (failure) expect(toasts()).toContain(failure);
    // Whatever the outcome, the question is gone: no second "继续替换" can delete again.
    await vi.advanceTimersByTimeAsync(CONFIRM_REMOVE_DELAY);
    expect(document.querySelector('.vexlo-modal-confirm-footer')).toBeNull();
  });
});
