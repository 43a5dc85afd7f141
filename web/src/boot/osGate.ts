// The front end's operating-system gate. The shell has its own, lower gate.
import type { SystemInfo } from '../api/types';
import { compareVersions } from '../utils/version';

export interface OsGateResult {
  passed: boolean;
  current: string;
  required: string;
}

const WINDOWS_MIN_BUILD = 17763;
const MACOS_MIN_VERSION = '13.0';

/** Whether this system is recent enough, with the texts the version-error card shows. */
export function checkOsGate(info: SystemInfo): OsGateResult {
  if (info.platform === 'macos') {
    const version = /[\d.]+/.exec(info.os_version)?.[0] ?? info.os_version;
    return {
      passed: compareVersions(version, MACOS_MIN_VERSION) >= 0,
      current: `macOS ${version}`,
      required: 'macOS 13.0 (Ventura) 或更高版本',
    };
  }
  if (info.platform === 'windows') {
    const inParens = /\(([^)]*)\)/.exec(info.os_version)?.[1];
    const buildText = (inParens !== undefined ? (/\d+/.exec(inParens)?.[0] ?? '') : '') || info.kernel_version;
    const build = /^\s*\d+\s*$/.test(buildText) ? Number.parseInt(buildText, 10) : Number.NaN;
    if (Number.isNaN(build)) return { passed: true, current: info.os_version, required: '' };
    return {
      passed: build >= WINDOWS_MIN_BUILD,
      current: `Windows (Build ${build})`,
      required: 'Windows 10 version 1809 (Build 17763) 或更高版本',
    };
  }
  return { passed: true, current: '', required: '' };
}
