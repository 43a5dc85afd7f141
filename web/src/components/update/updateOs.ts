// Which installer the download link is asked for, and which install command runs it.
import { systemApi } from '../../api/system';
import type { SystemInfo } from '../../api/types';
import { updateApi, type UpdateOs } from '../../api/update';
import { useSystemStore } from '../../stores/system';
import { isMacUserAgent } from '../../utils/userAgent';

/**
 * "windowsClient" for Windows and, on this Linux build of the Windows product,
 * for Linux too (Linux never takes a macOS branch); otherwise the macOS package
 * for the processor.
 */
export function updateOsFor(info: Pick<SystemInfo, 'platform' | 'arch'>): UpdateOs {
  if (info.platform === 'windows' || info.platform === 'linux') return 'windowsClient';
  return info.arch === 'aarch64' || info.arch === 'arm64' ? 'macAppleClient' : 'macIntelClient';
}

/**
 * Whether this system can start the installers the cloud offers: this Linux build cannot run
 * the Windows packages (the shell refuses them), so there is nothing to restart into. Unknown
 * facts count as yes.
 */
export function installersRunHere(info: Pick<SystemInfo, 'platform'> | null | undefined): boolean {
  return info?.platform !== 'linux';
}

/** Starts a downloaded installer with the command for this system; the shell then ends the app. */
export function startInstaller(path: string, userAgent: string = navigator.userAgent): Promise<void> {
  return isMacUserAgent(userAgent) ? updateApi.installUpdateMacos(path) : updateApi.installUpdate(path);
}

/** The `os` of the download link, from the system facts of the boot (fetched when missing). */
export async function currentUpdateOs(): Promise<UpdateOs> {
  const system = useSystemStore();
  const info = system.systemInfo ?? (await systemApi.getSystemInfo());
  return updateOsFor(info);
}
