import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { forgetServerUrl } from '../api/serverUrl';
import { installTestBackend, type ScriptedAnswer, type TestBackend, type TestBackendOptions } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { initialBootState, runBootstrap, type BootState } from './runBootstrap';

const healthy: ScriptedAnswer = { status: 200, headers: { 'content-type': 'application/json' }, body: '{"healthy": true}' };

let backend: TestBackend;
let mock: MockBridge;
let state: BootState;

function setup(options: TestBackendOptions = {}): void {
  setActivePinia(createPinia());
  forgetServerUrl();
  ({ backend, mock } = installTestBackend({ http: () => healthy, ...options }));
  state = reactive(initialBootState());
}

/** The commands the sequence invoked, without log lines and with the HTTP calls of one request folded. */
function commands(): string[] {
  return backend
    .commandNames()
    .filter((c) => c !== 'plugin:log|log' && c !== 'plugin:http|fetch_send' && c !== 'plugin:http|fetch_read_body')
    .map((c) => (c === 'plugin:http|fetch' ? 'health' : c));
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('boot sequence', () => {
  it('boots a first start: device created, engine started, healthy, failure cleared', async () => {
    setup({ config: null });
    await runBootstrap(state);
    expect(state).toMatchObject({ ready: true, error: null });
    expect(commands()).toEqual([
      'get_system_info',
      'get_config',
      'init_device_id',
      'get_config',
      'fetch_and_merge_remote_config',
      'start_engine',
      'get_server_url',
      'health',
      'plugin:app|version',
      'diagnostics_clear_startup_failure',
    ]);
    const fetch = backend.calls.find((c) => c.cmd === 'fetch_and_merge_remote_config');
    expect(fetch?.body).toEqual({ token: '', deviceId: 'test-device-0001' });
    expect(backend.calls.find((c) => c.cmd === 'plugin:http|fetch')?.body).toMatchObject({
      url: 'http://127.0.0.1:4096/global/health',
      method: 'GET',
    });
  });

  it('verifies a stored device, sends the stored token, records a changed version and never logs the token', async () => {
    setup({ config: { deviceId: 'dev-7', token: 'secret-token-1', version: '1.4.0' } });
    const logged: string[] = [];
    vi.mocked(console.log).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
    await runBootstrap(state);
    expect(state.ready).toBe(true);
    expect(commands()).toEqual([
      'get_system_info',
      'get_config',
      'verify_device_id',
      'get_config',
      'fetch_and_merge_remote_config',
      'start_engine',
      'get_server_url',
      'health',
      'plugin:app|version',
      'update_config',
      'diagnostics_clear_startup_failure',
    ]);
    expect(backend.calls.find((c) => c.cmd === 'fetch_and_merge_remote_config')?.body).toEqual({
      token: 'secret-token-1',
      deviceId: 'dev-7',
    });
    expect(backend.state.config?.version).toBe('1.5.0');
    expect(logged.join('\n')).not.toContain('secret-token-1');
    expect(logged).toContain('步骤 3/7: 准备设备ID...');
  });

  it('does not rewrite the configuration when its version is current', async () => {
    setup({ config: { deviceId: 'dev-7', version: '1.5.0' } });
    await runBootstrap(state);
    expect(commands()).not.toContain('update_config');
  });

  it('stops on the version-error card before loading the configuration', async () => {
    setup({ systemInfo: { platform: 'windows', arch: 'x86_64', hostname: 'h', os_version: '10 (17762)', kernel_version: '17762', mac_address: 'Unknown' } });
    await runBootstrap(state);
    expect(state).toMatchObject({
      ready: false,
      step: 'version-error',
      osVersionCurrent: 'Windows (Build 17762)',
      osVersionRequired: 'Windows 10 version 1809 (Build 17763) 或更高版本',
    });
    expect(commands()).toEqual(['get_system_info']);
  });

  it('goes on without the gate when the system information cannot be read', async () => {
    setup({ handlers: { get_system_info: () => Promise.reject('no facts') } });
    await runBootstrap(state);
    expect(state.ready).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('获取系统信息失败，不影响应用启动：', 'no facts');
  });

  it.each([
    ['init_device_id', null],
    ['verify_device_id', { deviceId: 'dev-1' }],
  ])('ends on the error card when %s rejects', async (command, config) => {
    setup({ config, handlers: { [command]: () => Promise.reject('生成设备ID失败: disk full') } });
    await runBootstrap(state);
    expect(state).toMatchObject({ ready: false, step: 'error', error: '生成设备ID失败: disk full', retrying: false });
    expect(commands()).not.toContain('start_engine');
    expect(console.error).toHaveBeenCalledWith('Bootstrap 失败', '生成设备ID失败: disk full');
  });

  it('only warns when the remote configuration cannot be fetched', async () => {
    setup({ handlers: { fetch_and_merge_remote_config: () => Promise.reject('offline') } });
    await runBootstrap(state);
    expect(state.ready).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('获取远程配置失败，使用本地默认配置:', 'offline');
  });

  it.each([
    ['the mark succeeds', () => null],
    ['the mark itself fails', () => Promise.reject('lock poisoned')],
  ])('records a failed engine start and shows its text when %s', async (_name, mark) => {
    setup({ handlers: { start_engine: () => Promise.reject('engine 端口未分配') } });
    backend.handle('diagnostics_mark_startup_failure', (body) => {
      backend.state.startupFailure = { kind: 'x', at: 0 };
      void body;
      return mark();
    });
    await runBootstrap(state);
    expect(state).toMatchObject({ step: 'error', error: 'engine 端口未分配', ready: false });
    expect(backend.calls.find((c) => c.cmd === 'diagnostics_mark_startup_failure')?.body).toEqual({
      kind: 'engine_start_failed',
      message: 'engine 端口未分配',
    });
    expect(commands()).not.toContain('get_server_url');
  });

  it.each([null, ''])('ends with "Server not ready" when the server URL is %j', async (serverUrl) => {
    setup({ serverUrl });
    await runBootstrap(state);
    expect(state).toMatchObject({ step: 'error', error: 'Server not ready' });
    expect(commands().filter((c) => c === 'health')).toEqual([]);
  });

  it('retry repeats every step, including the remote configuration fetch and the engine start', async () => {
    setup();
    let starts = 0;
    backend.handle('start_engine', () => (++starts === 1 ? Promise.reject('spawn failed') : null));
    await runBootstrap(state);
    expect(state.step).toBe('error');
    const before = commands().length;
    await runBootstrap(state);
    expect(state.ready).toBe(true);
    const again = commands().slice(before);
    expect(again.filter((c) => c === 'fetch_and_merge_remote_config' || c === 'start_engine')).toEqual([
      'fetch_and_merge_remote_config',
      'start_engine',
    ]);
    // The server URL is asked once per page life.
    expect(commands().filter((c) => c === 'get_server_url')).toEqual(['get_server_url']);
  });

  it('completes even when clearing the startup failure and recording the version fail', async () => {
    setup({
      config: { deviceId: 'd', version: '1.0.0' },
      handlers: { diagnostics_clear_startup_failure: () => Promise.reject('x'), update_config: () => Promise.reject('y') },
    });
    await runBootstrap(state);
    expect(state.ready).toBe(true);
    expect(console.error).toHaveBeenCalledWith('清除诊断报告失败', 'x');
  });
});

describe('engine health wait', () => {
  it('takes an engine that turns healthy on the 30th attempt', async () => {
    vi.useFakeTimers();
    let attempts = 0;
    setup({ http: () => (++attempts < 30 ? { status: 503, body: 'starting' } : healthy) });
    const done = runBootstrap(state);
    await vi.advanceTimersByTimeAsync(30 * 200);
    await done;
    expect(attempts).toBe(30);
    expect(state.ready).toBe(true);
  });

  it('gives up after 30 timed-out attempts at exactly 65,800 ms and ignores a late healthy answer', async () => {
    vi.useFakeTimers();
    const late: ((answer: ScriptedAnswer) => void)[] = [];
    setup({ http: () => new Promise<ScriptedAnswer>((resolve) => late.push(resolve)) });
    const done = runBootstrap(state);
    await vi.advanceTimersByTimeAsync(65_799);
    expect(state.step).toBe('engine');
    expect(late).toHaveLength(30);
    // Answers to the 29 attempts that already lost their race come too late.
    for (const answer of late.slice(0, 29)) answer(healthy);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(state).toMatchObject({ step: 'error', error: '本地引擎服务启动超时，请重试', ready: false });
    expect(backend.state.startupFailure).toMatchObject({ kind: 'engine_start_failed', message: 'engine health check 超时' });
  });

  it('fails every attempt on healthy false, a 500 and a body that is not JSON', async () => {
    vi.useFakeTimers();
    let attempts = 0;
    const failures: ScriptedAnswer[] = [
      { status: 200, headers: { 'content-type': 'application/json' }, body: '{"healthy": false}' },
      { status: 500, body: '{"healthy": true}' },
      { status: 200, body: 'not json' },
    ];
    setup({ http: () => failures[attempts++ % failures.length]! });
    const done = runBootstrap(state);
    await vi.advanceTimersByTimeAsync(29 * 200);
    await done;
    expect(attempts).toBe(30);
    expect(state.error).toBe('本地引擎服务启动超时，请重试');
    expect(backend.state.startupFailure?.kind).toBe('engine_start_failed');
  });

  it('ignores a failure to record the timeout', async () => {
    vi.useFakeTimers();
    setup({ http: () => ({ status: 503 }), handlers: { diagnostics_mark_startup_failure: () => Promise.reject('no') } });
    const done = runBootstrap(state);
    await vi.advanceTimersByTimeAsync(29 * 200);
    await done;
    expect(state.error).toBe('本地引擎服务启动超时，请重试');
    expect(console.error).toHaveBeenCalledWith('诊断报告失败: engine_start_failed', 'no');
  });
});
