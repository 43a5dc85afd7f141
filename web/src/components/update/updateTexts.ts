// Texts of the update dialog that depend only on its state.
import type { DownloadProgress } from '../../api/update';

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** A byte count as "512 B", "1.5 KB", "100 KB", "3.0 GB". */
export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 100 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

export interface ProgressTexts {
  /** Width of the bar in percent, 0..100. */
  barPercent: number;
  /** The percentage label, e.g. "42%". */
  percentLabel: string;
  /** "已下载 1.5 MB/3.0 MB". */
  amountLine: string;
}

export function progressTexts(progress: DownloadProgress, installing: boolean): ProgressTexts {
  const percentage = Number.isFinite(progress.percentage) ? progress.percentage : 0;
  const total = progress.total > 0 ? progress.total : progress.downloaded;
  return {
    barPercent: installing ? 100 : Math.min(100, Math.max(0, percentage)),
    percentLabel: `${Math.floor(percentage)}%`,
    amountLine: `已下载 ${formatBytes(progress.downloaded)}/${formatBytes(total)}`,
  };
}

/** The non-empty trimmed lines of a changelog. */
export function changelogLines(changelog: string | null | undefined): string[] {
  return (changelog ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/** What the dialog is doing; the phase and every text follow from it. */
export interface UpdateDialogState {
  downloading: boolean;
  installing: boolean;
  ready: boolean;
  error: string | null;
  countdown: number | null;
  forceUpdate: boolean;
  stagedInstallerPath: string | null;
  /** The downloaded installer that would not start, when the error came from starting it. */
  failedInstaller?: string | null;
  /** A downloaded installer this system cannot start: it is there for a manual install, not a restart. */
  unrunnable?: string | null;
}

/** Where the installer lies, and that it does not run here. */
export function manualInstallText(path: string): string {
  return `安装包已下载至 ${path}，但安装程序无法在此系统上运行。您可以前往官网下载适用于此系统的版本手动安装。`;
}

export type UpdatePhase = 'initial' | 'download' | 'status';

export function updatePhase(state: UpdateDialogState): UpdatePhase {
  if (state.unrunnable && !state.downloading) return 'status';
  if (!state.downloading && !state.installing && !state.ready && !state.error) return 'initial';
  if (state.downloading && !state.error) return 'download';
  return 'status';
}

const counting = (state: UpdateDialogState): state is UpdateDialogState & { countdown: number } =>
  state.countdown !== null && state.countdown > 0;

/** Title and description of the status header (phase "status"). */
export function statusHeader(state: UpdateDialogState): { title: string; description: string | null } {
  // Said once, in place of a restart that could not happen.
  if (state.unrunnable) return { title: '安装包已下载', description: manualInstallText(state.unrunnable) };
  if (state.error && state.failedInstaller) {
    // The download went through: what failed is starting the installer, and the file is kept.
    return { title: '安装程序无法启动', description: manualInstallText(state.failedInstaller) };
  }
  if (state.error) {
    return { title: '下载遇到问题', description: '下载过程中出现异常，您可以稍后重试，或前往官网手动下载安装。' };
  }
  if (state.installing) {
    return { title: '准备安装', description: '更新包已完成下载，正在为您启动安装流程，请保持应用处于当前状态。' };
  }
  if (state.ready) {
    const hint = counting(state) ? `将在 ${state.countdown} 秒后自动重启` : '点击"立即重启"完成更新';
    return {
      title: '下载完成，即将重启更新',
      description: `更新包已下载完毕，${hint}。重启过程会短暂退出应用，随后自动启动新版本。`,
    };
  }
  if (state.downloading) {
    return { title: '正在下载更新', description: '已开始获取最新安装包，下载完成后会自动进入安装流程。' };
  }
  return { title: '立即升级到最新版本', description: null };
}

export type FooterAction = 'notNow' | 'restartLater' | 'download' | 'restartStaged' | 'restartNow' | 'retry' | 'none';

export interface FooterButton {
  action: FooterAction;
  label: string;
  primary: boolean;
  disabled: boolean;
}

/** The footer buttons, in their order, each present only under its condition. */
export function footerButtons(state: UpdateDialogState): FooterButton[] {
  const initial = updatePhase(state) === 'initial';
  const buttons: FooterButton[] = [];
  const add = (action: FooterAction, label: string, primary: boolean, disabled = false): void => {
    buttons.push({ action, label, primary, disabled });
  };
  if (!state.downloading && !state.installing && !state.ready) add('notNow', '暂不更新', false);
  if (state.ready && !state.forceUpdate) add('restartLater', '稍后重启', false);
  if (initial && !state.stagedInstallerPath) add('download', '立即更新', true);
  if (initial && state.stagedInstallerPath) add('restartStaged', '立即重启', true);
  if (state.ready) add('restartNow', counting(state) ? `立即重启 (${state.countdown}s)` : '立即重启', true);
  // Downloading again would fetch the same installer: no retry when only starting it failed.
  if (state.error && !state.downloading && !state.failedInstaller) add('retry', '重试', true);
  if (state.installing) add('none', '准备安装...', true, true);
  return buttons;
}
