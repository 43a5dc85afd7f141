// What the about card shows and copies, worked out from the host facts alone.
import type { SystemInfo } from '../../api/types';

// The shell reports "Unknown" for a fact it could not read.
const known = (value: string | undefined): string => (value === undefined || value === '' || value === 'Unknown' ? '' : value);

const platformNames: Record<string, string> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };

/** Display name of a platform key; unknown keys get their first letter in upper case. */
export function platformName(platform: string): string {
  if (platform === '') return '';
  return platformNames[platform.toLowerCase()] ?? platform.charAt(0).toUpperCase() + platform.slice(1);
}

/** The operating-system line: platform and version (the version alone when it names the platform), then the kernel. */
export function osText(info: SystemInfo | null): string {
  if (info === null) return '-';
  const version = known(info.os_version);
  const name = platformName(known(info.platform));
  const kernel = known(info.kernel_version);
  let text: string;
  if (name !== '' && version !== '') {
    text = version.toLowerCase().includes(name.toLowerCase()) ? version : `${name} ${version}`;
  } else {
    text = name || version || 'Unknown';
  }
  return kernel === '' ? text : `${text} (kernel ${kernel})`;
}

/** The card's four values, each "-" when empty. */
export interface AboutFacts {
  version: string;
  os: string;
  arch: string;
  deviceId: string;
}

const orDash = (value: string): string => (value === '' ? '-' : value);

/** The facts as the card shows them. */
export function shownFacts(version: string, info: SystemInfo | null, deviceId: string): AboutFacts {
  return { version: orDash(version), os: orDash(osText(info)), arch: orDash(info?.arch ?? ''), deviceId: orDash(deviceId) };
}

/** The four lines the copy button puts on the clipboard. */
export function copiedText(facts: AboutFacts): string {
  return [`Version: ${facts.version}`, `OS: ${facts.os}`, `Arch: ${facts.arch}`, `Device ID: ${facts.deviceId}`].join('\n');
}
