// A remote site's workspace files through the cloud agent service.
import { API_FILE_URL, httpClient } from './httpClient';

/** An entry of a folder listing. */
export interface RemoteFile {
  name: string;
  is_file: boolean;
  size: number;
}

/** The entries of the folder `path` of site `sid` (an empty path for the workspace's top). */
export async function getRemoteFileList(sid: string, path: string, baseUrl?: string): Promise<RemoteFile[]> {
  const answer = await httpClient.get<{ files?: RemoteFile[] }>('/files/list', { sid, path }, baseUrl || API_FILE_URL);
  return Array.isArray(answer?.files) ? answer.files : [];
}

/** The bytes of the file `file` of site `sid` (none when the service answered without a body). */
export function downloadRemoteFile(sid: string, file: string, baseUrl?: string): Promise<ArrayBuffer | undefined> {
  return httpClient.download('/files/download', { sid, file }, baseUrl || API_FILE_URL);
}
