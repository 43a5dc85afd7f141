// Records exchanged with the shell.

/** Result of `get_system_info`; unavailable values are "Unknown". */
export interface SystemInfo {
  platform: string;
  arch: string;
  hostname: string;
  os_version: string;
  kernel_version: string;
  mac_address: string;
}

/** The persisted application configuration (tokens in plain text on this side). */
export interface AppConfig {
  version: string;
  firstLaunch: boolean;
  updatedAt: number | null;
  deviceId: string | null;
  systemFingerprint: string | null;
  workspace: string | null;
  token: string | null;
  recentFolders: string[];
  remoteConfigUrl: string | null;
  idVersion: number | null;
  macAddress: string | null;
  systemPlatform: string | null;
  systemOsVersion: string | null;
  systemArch: string | null;
  refreshToken: string | null;
  phoneMask: string | null;
  twId: string | null;
  aiProvider: string | null;
  serviceVersion: string | null;
  enterBreak: boolean;
  backOpen: boolean;
  remoteWelcomeShown: boolean;
}

/** The last startup failure reported and not cleared. */
export interface StartupFailure {
  kind: string;
  at: number;
  message?: string | null;
}

/** Result of `get_diagnostics_status`; optional members may be absent. */
export interface DiagnosticsStatus {
  lastRunAbnormal: boolean;
  lastRunStartedAt?: number | null;
  lastStartupFailure?: StartupFailure | null;
}

/** Startup-failure kinds the front end reports. */
export type StartupFailureKind = 'engine_start_failed' | 'pellkin_start_failed';
