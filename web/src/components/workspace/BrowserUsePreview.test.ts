// The relayed browser page: which relay commands each address gets, with the
// user's credentials only on the cloud service's origin.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import { overrideSettings } from '../../settings';
import { useAuthStore } from '../../stores/auth';
import { useConfigStore } from '../../stores/config';
import BrowserUsePreview from './BrowserUsePreview.vue';

const CLOUD = 'https://cloud.example.com';
const RELAY = 'http://127.0.0.1:40123';

let backend: TestBackend;
let mock: MockBridge;
let errors: unknown[][];

beforeEach(async () => {
  overrideSettings({ cloudBaseUrl: CLOUD });
  setActivePinia(createPinia());
  ({ backend, mock } = installTestBackend({ config: { deviceId: 'dev-1' }, relayBaseUrl: RELAY }));
  await useConfigStore().loadConfig();
  useAuthStore().token = 'tok-1';
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

const relayCalls = () =>
  backend.calls.filter((c) => c.cmd.includes('vnc_proxy')).map((c) => (Object.keys(c.body).length ? [c.cmd, c.body] : [c.cmd]));

async function show(url: string) {
  const view = mount(BrowserUsePreview, { props: { browserUseUrl: url } });
  await flushPromises();
  return view;
}

describe('BrowserUsePreview', () => {
  it('gives the cloud origin the token and device id, and frames base + path + "?" + query', async () => {
    const view = await show(`${CLOUD}:443/desktop/remote/rs-1/browser/?a=1#top`);
    expect(relayCalls()).toEqual([['start_vnc_proxy', { targetOrigin: CLOUD, token: 'tok-1', deviceId: 'dev-1' }]]);
    const frame = view.get('iframe');
    expect(frame.attributes('src')).toBe(`${RELAY}/desktop/remote/rs-1/browser/?a=1`);
    expect(frame.attributes('sandbox')).toBe('allow-scripts allow-forms allow-same-origin');

    // Token changes reach the relay while the cloud page shows.
    useAuthStore().token = 'tok-2';
    await flushPromises();
    expect(relayCalls().at(-1)).toEqual(['update_vnc_proxy_token', { token: 'tok-2' }]);

    // Another origin: the relay stops first, then starts without credentials; tokens stay away.
    await view.setProps({ browserUseUrl: 'http://127.0.0.1:5000/x' });
    await flushPromises();
    expect(relayCalls().slice(-2)).toEqual([['stop_vnc_proxy'], ['start_vnc_proxy', { targetOrigin: 'http://127.0.0.1:5000', token: '', deviceId: '' }]]);
    expect(view.get('iframe').attributes('src')).toBe(`${RELAY}/x?`);
    const count = relayCalls().length;
    useAuthStore().token = 'tok-3';
    await flushPromises();
    expect(relayCalls()).toHaveLength(count);

    // From one other origin to the next no stop is needed.
    await view.setProps({ browserUseUrl: 'https://other.example/y?q=2' });
    await flushPromises();
    expect(relayCalls().slice(count)).toEqual([['start_vnc_proxy', { targetOrigin: 'https://other.example', token: '', deviceId: '' }]]);
  });

  it.each([
    ['an empty address', '', false],
    ['a relative address', '/desktop/remote/rs-1/browser/', true],
    ['another scheme', 'file:///etc/passwd', true],
    ['a look-alike host with user-info', `https://cloud.example.com@evil.example/`, false],
  ])('%s', async (_name, url, logged) => {
    const view = await show(url);
    if (url.includes('evil')) {
      expect(relayCalls()).toEqual([['start_vnc_proxy', { targetOrigin: 'https://evil.example', token: '', deviceId: '' }]]);
    } else {
      expect(relayCalls()).toEqual([]);
      expect(view.find('iframe').exists()).toBe(false);
    }
    expect(errors.some((e) => e[0] === '启动 VNC 代理失败:')).toBe(logged);
  });

  it('logs a rejected start and shows nothing', async () => {
    backend.handle('start_vnc_proxy', () => Promise.reject('无法绑定代理端口'));
    const view = await show(`${CLOUD}/desktop/remote/rs-1/browser/`);
    expect(view.find('iframe').exists()).toBe(false);
    expect(errors).toContainEqual(['启动 VNC 代理失败:', '无法绑定代理端口']);
  });

  it('logs a refused token update', async () => {
    await show(`${CLOUD}/desktop/remote/rs-1/browser/`);
    backend.handle('update_vnc_proxy_token', () => Promise.reject('代理未运行'));
    useAuthStore().token = 'tok-2';
    await flushPromises();
    expect(errors).toContainEqual(['更新代理 token 失败:', '代理未运行']);
  });
});
