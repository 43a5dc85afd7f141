import { afterEach, describe, expect, it } from 'vitest';
import { installMockBridge, type MockBridge } from '../ipc/testing';
import { diagnosticsApi } from './diagnostics';

let mock: MockBridge | undefined;

afterEach(() => {
  mock?.uninstall();
  mock = undefined;
});

describe('diagnosticsApi', () => {
  it.each([
    ['getStatus', () => diagnosticsApi.getStatus(), 'get_diagnostics_status', {}],
    ['exportTar', () => diagnosticsApi.exportTar(), 'export_diagnostics_tar', {}],
    [
      'markStartupFailure with a message',
      () => diagnosticsApi.markStartupFailure('engine_start_failed', '启动 engine sidecar 失败: x'),
      'diagnostics_mark_startup_failure',
      { kind: 'engine_start_failed', message: '启动 engine sidecar 失败: x' },
    ],
    [
      'markStartupFailure without a message',
      () => diagnosticsApi.markStartupFailure('pellkin_start_failed'),
      'diagnostics_mark_startup_failure',
      { kind: 'pellkin_start_failed', message: null },
    ],
    ['clearStartupFailure', () => diagnosticsApi.clearStartupFailure(), 'diagnostics_clear_startup_failure', {}],
    ['clearLastRunAbnormal', () => diagnosticsApi.clearLastRunAbnormal(), 'diagnostics_clear_last_run_abnormal', {}],
  ])('%s sends %s with its arguments', async (_name, call, cmd, body) => {
    mock = installMockBridge({ commands: { [cmd]: () => null } });
    await call();
    expect(mock.calls).toEqual([{ cmd, body }]);
  });
});
