import { shellCommands } from '../ipc/commands';
import type { DiagnosticsStatus, StartupFailureKind } from './types';

/** Run-state diagnostics and the archive export. */
export const diagnosticsApi = {
  getStatus: (): Promise<DiagnosticsStatus> => shellCommands.get_diagnostics_status(),
  exportTar: (): Promise<string> => shellCommands.export_diagnostics_tar(),
  markStartupFailure: (kind: StartupFailureKind | string, message?: string | null): Promise<void> =>
    shellCommands.diagnostics_mark_startup_failure({ kind, message: message ?? null }),
  clearStartupFailure: (): Promise<void> => shellCommands.diagnostics_clear_startup_failure(),
  clearLastRunAbnormal: (): Promise<void> => shellCommands.diagnostics_clear_last_run_abnormal(),
};
