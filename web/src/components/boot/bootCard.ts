// What the boot card shows, apart from its markup.
import type { BootStep } from '../../boot/runBootstrap';

export interface DisplayStep {
  id: BootStep;
  title: string;
  description: string;
}

export const DISPLAY_STEPS: readonly DisplayStep[] = [
  { id: 'system', title: '准备运行环境', description: '正在获取系统信息' },
  { id: 'config', title: '加载应用配置', description: '正在读取本地配置' },
  { id: 'device', title: '准备设备标识', description: '正在生成设备唯一标识' },
  { id: 'engine', title: '启动智能引擎', description: '正在准备本地引擎服务' },
  { id: 'auth', title: '连接服务', description: '正在完成设备认证' },
];

/** Position of the step in the list; 0 for a step that is not in it ("loading"). */
export function stepIndex(step: BootStep): number {
  return Math.max(0, DISPLAY_STEPS.findIndex((s) => s.id === step));
}

export function progressPercent(step: BootStep): number {
  return Math.min(100, Math.max(0, ((stepIndex(step) + 1) / DISPLAY_STEPS.length) * 100));
}

export const DEFAULT_BOOT_ERROR = '无法连接到服务器，请检查网络连接后重试';

/** The error card's message: a JSON `errorMessage`, else the non-blank text, else the default. */
export function bootErrorMessage(error: string | null | undefined): string {
  if (!error) return DEFAULT_BOOT_ERROR;
  try {
    const parsed: unknown = JSON.parse(error);
    if (parsed !== null && typeof parsed === 'object') {
      const { errorMessage } = parsed as { errorMessage?: unknown };
      if (typeof errorMessage === 'string' && errorMessage !== '') return errorMessage;
    }
  } catch {
    // not JSON
  }
  return error.trim() !== '' ? error : DEFAULT_BOOT_ERROR;
}
