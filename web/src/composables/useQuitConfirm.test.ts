import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import ConfirmExitDialog from '../components/ConfirmExitDialog.vue';
import { installMockBridge, type MockBridge } from '../ipc/testing';
import kit from '../kit';
import {
  appQuitDecider,
  loginQuitDecider,
  QUIT_REQUESTED_EVENT,
  useQuitConfirm,
  type QuitDecider,
} from './useQuitConfirm';

let mock: MockBridge;
const exits = (): number => mock.calls.filter((call) => call.cmd === 'force_exit_app').length;

beforeEach(() => {
  mock = installMockBridge({ commands: { force_exit_app: () => null } });
});
afterEach(() => mock.uninstall());
enableAutoUnmount(afterEach);

describe('quit deciders', () => {
  // payload as delivered → what each decider makes of it (absent and "" count as "quit-requested").
  const payloads: Array<[unknown, string]> = [
    [undefined, 'quit-requested'],
    ['', 'quit-requested'],
    ['quit-requested', 'quit-requested'],
    ['window-close', 'window-close'],
    ['other', 'other'],
  ];
  const cases: Array<[string, QuitDecider, unknown, unknown, string]> = [];
  for (const [delivered, seen] of payloads) {
    cases.push(['app on home', (p) => appQuitDecider('home', p), delivered, seen,
      seen === 'window-close' ? 'ignore' : 'confirm']);
    cases.push(['app on login', (p) => appQuitDecider('login', p), delivered, seen, 'quit']);
    cases.push(['login page', loginQuitDecider, delivered, seen, seen === 'quit-requested' ? 'quit' : 'confirm']);
  }

  it.each(cases)('%s with payload %j', async (_name, decider, delivered, seen, expected) => {
    const flow = useQuitConfirm();
    const decided: string[] = [];
    await flow.register((payload) => {
      decided.push(payload);
      return decider(payload);
    });
    mock.deliver(QUIT_REQUESTED_EVENT, delivered);
    await flushPromises();
    expect(decided).toEqual([seen]);
    expect(flow.show.value).toBe(expected === 'confirm');
    expect(exits()).toBe(expected === 'quit' ? 1 : 0);
  });
});

describe('useQuitConfirm', () => {
  it('asks without a decider and stops reacting once unsubscribed', async () => {
    const flow = useQuitConfirm();
    const unlisten = await flow.register();
    mock.deliver(QUIT_REQUESTED_EVENT, 'window-close');
    expect(flow.show.value).toBe(true);
    flow.cancel();
    await unlisten();
    mock.deliver(QUIT_REQUESTED_EVENT, 'quit-requested');
    expect(flow.show.value).toBe(false);
    expect(mock.listenerCount(QUIT_REQUESTED_EVENT)).toBe(0);
  });

  it('confirm hides the dialog, then ends the app', async () => {
    const flow = useQuitConfirm();
    flow.requestQuit();
    await flow.confirm();
    expect(flow.show.value).toBe(false);
    expect(exits()).toBe(1);
  });
});

describe('ConfirmExitDialog', () => {
  function mountDialog() {
    const flow = useQuitConfirm();
    flow.requestQuit();
    const wrapper = mount(ConfirmExitDialog, {
      props: { show: true, 'onUpdate:show': (value: boolean) => (flow.show.value = value) },
      attrs: { onCancel: flow.cancel, onConfirm: flow.confirm },
      global: { plugins: [kit] },
      attachTo: document.body,
    });
    return { flow, wrapper };
  }
  const button = (selector: string): HTMLElement => {
    const element = document.body.querySelector<HTMLElement>(selector);
    if (!element) throw new Error(`no ${selector}`);
    return element;
  };

  it('shows its texts; 取消 only closes it', async () => {
    const { flow, wrapper } = mountDialog();
    await flushPromises();
    expect(document.body.textContent).toContain('确定要退出Tarnwick吗？');
    expect(document.body.textContent).toContain('所有正在运行的任务都将被中断，定时任务也将无法调度。');
    button('.confirm-exit-cancel').click();
    await flushPromises();
    expect(wrapper.emitted('cancel')).toHaveLength(1);
    expect(flow.show.value).toBe(false);
    expect(exits()).toBe(0);
  });

  it('退出 ends the app through the shell', async () => {
    const { wrapper } = mountDialog();
    await flushPromises();
    button('.confirm-exit-confirm').click();
    await flushPromises();
    expect(wrapper.emitted('confirm')).toHaveLength(1);
    expect(exits()).toBe(1);
  });
});
