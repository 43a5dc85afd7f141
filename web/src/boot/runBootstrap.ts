// The boot sequence between the first frame and the application frame. Each
// step is timed and logged; a failure ends on the error card, from which the
// user may run it again from the start.
import { appApi } from '../api/app';
import { diagnosticsApi } from '../api/diagnostics';
import { engineApi } from '../api/engine';
import { systemApi } from '../api/system';
import { useConfigStore } from '../stores/config';
import { useSystemStore } from '../stores/system';
import { errorText } from '../utils/errors';
import { initLogger } from '../utils/logger';
import { now, timed } from './clock';
import { waitForEngineHealth } from './engineHealth';
import { checkOsGate } from './osGate';

export type BootStep = 'loading' | 'system' | 'config' | 'device' | 'engine' | 'auth' | 'error' | 'version-error';

/** The boot state held by the root component. */
export interface BootState {
  ready: boolean;
  step: BootStep;
  error: string | null;
  retrying: boolean;
  osVersionCurrent: string;
  osVersionRequired: string;
}

export function initialBootState(): BootState {
  return { ready: false, step: 'loading', error: null, retrying: false, osVersionCurrent: '', osVersionRequired: '' };
}

/** Step 1; false when the system is too old and the sequence must stop. */
async function checkSystem(state: BootState): Promise<boolean> {
  initLogger();
  state.step = 'system';
  console.log('步骤 1/7: 获取系统信息...');
  const system = useSystemStore();
  let info = system.systemInfo;
  try {
    info ??= await timed('获取系统信息', async () => {
      const fetched = await systemApi.getSystemInfo();
      system.setSystemInfo(fetched);
      return fetched;
    });
    console.log('系统信息：', info);
  } catch (error) {
    console.warn('获取系统信息失败，不影响应用启动：', error);
    return true;
  }
  const gate = checkOsGate(info);
  if (gate.passed) return true;
  console.error('系统版本过低：', gate.current, gate.required);
  state.osVersionCurrent = gate.current;
  state.osVersionRequired = gate.required;
  state.step = 'version-error';
  return false;
}

async function prepareDevice(state: BootState): Promise<void> {
  const config = useConfigStore();
  state.step = 'device';
  console.log('步骤 3/7: 准备设备ID...');
  await timed('设备ID流程', async () => {
    const existing = config.config?.deviceId;
    if (existing) {
      console.log('设备ID已存在:', existing);
      // The answer is not examined; only a rejection stops the boot.
      await timed('验证/迁移设备ID', () => config.verifyDeviceId());
    } else {
      console.log('设备ID不存在，开始初始化...');
      await timed('初始化设备ID', () => config.initDeviceId());
    }
  });
}

async function fetchRemoteConfig(token: string, deviceId: string): Promise<void> {
  console.log('[运行时配置] 正在获取并合并远程配置');
  await engineApi.fetchAndMergeRemoteConfig(token, deviceId);
}

async function startEngine(): Promise<void> {
  console.log('步骤 5/7: 启动 engine...');
  await timed('启动 engine', async () => {
    console.log('[运行时配置] 启动 engine sidecar');
    try {
      await engineApi.startEngine();
    } catch (error) {
      const message = errorText(error);
      try {
        await diagnosticsApi.markStartupFailure('engine_start_failed', message);
      } catch (markError) {
        console.error('诊断报告失败', markError);
      }
      throw error;
    }
  });
}

async function recordVersion(): Promise<void> {
  const config = useConfigStore();
  try {
    const version = await appApi.getVersion();
    if (config.config && config.config.version !== version) await config.updateConfig({ version });
  } catch (error) {
    console.warn('登录后更新配置失败：', error);
  }
}

/** Runs the sequence from step 1, updating `state` as it goes. Never rejects. */
export async function runBootstrap(state: BootState): Promise<void> {
  const started = now();
  try {
    if (!(await checkSystem(state))) return;

    const config = useConfigStore();
    state.step = 'config';
    console.log('步骤 2/7: 加载配置...');
    await timed('加载配置', () => config.loadConfig());

    await prepareDevice(state);

    state.step = 'engine';
    console.log('步骤 4/7: 获取并合并远程配置...');
    await timed('获取并合并远程配置', async () => {
      try {
        await fetchRemoteConfig(config.config?.token ?? '', config.deviceId);
        console.log('已成功获取并合并远程配置');
      } catch (error) {
        console.warn('获取远程配置失败，使用本地默认配置:', error);
      }
    });

    await startEngine();

    console.log('步骤 6/7: 等待本地服务就绪...');
    await timed('等待本地服务就绪', () => waitForEngineHealth());

    await recordVersion();

    try {
      await diagnosticsApi.clearStartupFailure();
    } catch (error) {
      console.error('清除诊断报告失败', error);
    }

    console.log('Bootstrap 初始化完成');
    state.retrying = false;
    state.ready = true;
  } catch (error) {
    console.error('Bootstrap 失败', error);
    state.error = errorText(error);
    state.step = 'error';
    state.retrying = false;
  } finally {
    console.log(`[耗时] Bootstrap 总耗时: ${(now() - started).toFixed(2)}ms`);
  }
}

/** The three ways a page is marked as the about window's. */
export function isAboutEntry(): boolean {
  try {
    const entry = (window as unknown as { __CORVANE_ENTRY__?: unknown }).__CORVANE_ENTRY__;
    return (
      entry === 'about' ||
      window.location.hash.startsWith('#/about') ||
      document.documentElement.getAttribute('data-entry') === 'about'
    );
  } catch {
    return false;
  }
}
