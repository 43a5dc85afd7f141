// The companion switch behind the composer's "Computer" entry: switched on, the
// shell starts the companion, the page waits for it to answer, checks what it may
// do, and then hands its address to the engine; switched off, the engine is told
// and the companion keeps running for the next switch-on.
import { reactive } from 'vue';
import { diagnosticsApi } from '../api/diagnostics';
import { pellkinApi, type PermissionReport } from '../api/pellkinApi';
import { subAgentApi } from '../api/subAgentApi';
import { $Message } from '../kit/message';
import { errorText } from '../utils/errors';
import { isMacUserAgent } from '../utils/userAgent';

/** The engine's id of the entry this switch belongs to. */
export const COMPUTER_OPERATION_ID = 'COMPUTER_OPERATION';
export const HEALTH_WAIT_MS = 120_000;
export const HEALTH_PAUSE_MS = 1000;
const TOAST_SECONDS = 3;

/** The permission names the dialog lists, in its order. */
export const ACCESSIBILITY = '辅助功能';
export const SCREEN_RECORDING = '屏幕录制';

const toast = (content: string): void => void $Message.error({ content, duration: TOAST_SECONDS });
const pause = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** The permissions a report lacks, in the dialog's order. */
export function missingPermissions(report: PermissionReport): string[] {
  const missing: string[] = [];
  if (report.accessibility !== true) missing.push(ACCESSIBILITY);
  if (report.screen_recording !== true) missing.push(SCREEN_RECORDING);
  return missing;
}

/**
 * One health check, bounded by the wait's deadline: a companion port that accepts
 * but never answers would otherwise hold the switch (and its loading mark) forever.
 */
async function boundedHealthCheck(port: number, deadline: number): Promise<boolean> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(false);
    }, Math.max(0, deadline - Date.now()));
  });
  try {
    return await Promise.race([pellkinApi.checkHealth(port, controller.signal), expired]);
  } finally {
    clearTimeout(timer);
  }
}

/** Polls /health until it answers or the wait is over; true when it answered. */
async function waitForHealth(port: number): Promise<boolean> {
  const started = Date.now();
  const deadline = started + HEALTH_WAIT_MS;
  while (Date.now() - started < HEALTH_WAIT_MS) {
    if (await boundedHealthCheck(port, deadline)) {
      console.log(`Pellkin 启动成功，耗时: ${Date.now() - started}ms`);
      return true;
    }
    if (Date.now() - started >= HEALTH_WAIT_MS) break;
    await pause(HEALTH_PAUSE_MS);
  }
  console.error(`Pellkin 启动超时，等待时间: ${Date.now() - started}ms`);
  return false;
}

async function markStartFailure(message: string): Promise<void> {
  try {
    await diagnosticsApi.markStartupFailure('pellkin_start_failed', message);
  } catch {
    // The record is a diagnostic aid; the user is told through the toast.
  }
}

export function useComputerOperationSwitch() {
  /** The permission dialog's state; the composer shows it. */
  const permissionDialog = reactive({ visible: false, missing: [] as string[] });
  let answer: ((retry: boolean) => void) | null = null;

  function askForPermissions(missing: string[]): Promise<boolean> {
    answer?.(false);
    permissionDialog.missing = missing;
    permissionDialog.visible = true;
    return new Promise((resolve) => (answer = resolve));
  }

  /** The dialog's buttons: "我已授权，重试" (true) or "稍后" (false). */
  function answerPermissionDialog(retry: boolean): void {
    permissionDialog.visible = false;
    const pending = answer;
    answer = null;
    pending?.(retry);
  }

  async function switchOn(): Promise<boolean> {
    console.log('子代理开关变化:', COMPUTER_OPERATION_ID, true);
    const isMac = isMacUserAgent(navigator.userAgent);
    let port: number;
    try {
      port = await pellkinApi.start();
      console.log(`Pellkin 进程已启动，端口: ${port}`);
    } catch (error) {
      console.error('启动 pellkin 进程失败:', error);
      await markStartFailure(errorText(error));
      toast('启动 Computer Operation 失败，请检查日志');
      return false;
    }
    if (!(await waitForHealth(port))) {
      await markStartFailure('pellkin health check 超时（120s）');
      toast('Pellkin 启动超时（120秒），请检查日志');
      return false;
    }
    try {
      await diagnosticsApi.clearStartupFailure();
    } catch {
      // As with the mark: nothing the user needs to see.
    }
    const report = await pellkinApi.checkPermissions(port);
    if (report === null) {
      toast('无法获取 Pellkin 权限状态');
      return false;
    }
    console.log('Pellkin 权限检查结果:', report);
    if (isMac) {
      const missing = missingPermissions(report);
      if (missing.length > 0) {
        if (!(await askForPermissions(missing))) return false;
        const again = await pellkinApi.checkPermissions(port);
        if (again === null || missingPermissions(again).length > 0) return false;
      }
    }
    try {
      await subAgentApi.toggleComputerOperation(true, `http://127.0.0.1:${port}/`);
      console.log('Computer Operation 已开启');
      return true;
    } catch (error) {
      console.error('更新配置失败:', error);
      toast('更新配置失败');
      return false;
    }
  }

  /**
   * Runs the switch for the new state and resolves with the state the entry ends
   * in. A failure of switching off escapes as a rejection for the caller to report.
   */
  async function switchComputerOperation(on: boolean): Promise<boolean> {
    if (on) return switchOn();
    await subAgentApi.toggleComputerOperation(false);
    return false;
  }

  return { permissionDialog, answerPermissionDialog, switchComputerOperation };
}
