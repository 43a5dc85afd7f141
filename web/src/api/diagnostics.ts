import { invoke } from '../ipc';
import type { DiagnosticsStatus, StartupFailureKind } from './types';

/** Run-state diagnostics and the archive export. */
export const diagnosticsApi = {
  getStatus: (): Promise<DiagnosticsStatus> => invoke<DiagnosticsStatus>('get_diagnostics_status'),
  exportTar: (): Promise<string> => invoke<string>('export_diagnostics_tar'),
  markStartupFailure: (kind: StartupFailureKind | string, message?: string | null): Promise<void> =>
    invoke<void>('diagnostics_mark_startup_failure', { kind, message: message ?? null }),
  clearStartupFailure: (): Promise<void> => invoke<void>('diagnostics_clear_startup_failure'),
  clearLastRunAbnormal: (): Promise<void> => invoke<void>('diagnostics_clear_last_run_abnormal'),
};
