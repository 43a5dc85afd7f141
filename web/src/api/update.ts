// The self-update: the shell's download, lookup and installer commands, the
// progress event, and the two cloud requests (download link and release notes).
import { listen, type UnlistenFn } from '../ipc';
import { shellCommands } from '../ipc/commands';
import { API_BASE_URL, httpClient, releaseBody } from './httpClient';
import { linkForLog } from '../utils/redact';
import { pageFetch } from './pageFacilities';

/** Payload of `download-progress`. */
export interface DownloadProgress {
  downloaded: number;
  total: number;
  percentage: number;
}

/** The `os` values the download-link service knows. */
export type UpdateOs = 'windowsClient' | 'macAppleClient' | 'macIntelClient';

/** The shell's update commands and event. */
export const updateApi = {
  /** Streams the installer at `url` into the downloads folder; resolves with the file's path. */
  downloadUpdate: (url: string): Promise<string> => shellCommands.download_update({ url }),
  /** The path of an installer already downloaded for `version`, or null. */
  findDownloadedInstaller: (version: string): Promise<string | null> =>
    shellCommands.find_downloaded_installer({ version }),
  /** Starts the installer; on success the shell ends the application. */
  installUpdate: (installerPath: string): Promise<void> => shellCommands.install_update({ installerPath }),
  /** The macOS form of `installUpdate`. */
  installUpdateMacos: (installerPath: string): Promise<void> => shellCommands.install_update_macos({ installerPath }),
  getDownloadDir: (): Promise<string> => shellCommands.get_download_dir(),
  /** Calls `handler` with each progress report until the returned function is called. */
  onDownloadProgress: (handler: (progress: DownloadProgress) => void): Promise<UnlistenFn> =>
    listen<DownloadProgress>('download-progress', (event) => handler(event.payload)),
};

/**
 * Asks the cloud for a pre-signed download link. The request carries none of the
 * cloud client's headers (no token, service version or device id), so it goes
 * straight through the HTTP facility.
 */
export async function getDownloadPreSignUrl(os: UpdateOs): Promise<string> {
  const url = `${API_BASE_URL}/public/link/pre-sign-url?os=${encodeURIComponent(os)}`;
  console.log('[getDownloadPreSignUrl] 请求:', url, 'platform:', os);
  const response = await pageFetch(url, { method: 'GET' });
  if (!response.ok) {
    releaseBody(response);
    throw new Error(`获取下载链接失败: HTTP ${response.status}`);
  }
  const link = (await response.text()).trim();
  console.log('[getDownloadPreSignUrl] 返回:', linkForLog(link));
  return link;
}

/** The release notes since `currentVersion`; empty when the cloud has none. */
export async function getChangelog(currentVersion: string): Promise<string> {
  const answer = await httpClient.get<{ changelog?: unknown }>('/version/changelog', { currentVersion }, API_BASE_URL);
  return typeof answer?.changelog === 'string' ? answer.changelog : '';
}
