// A file put into a remote site's workspace through the cloud agent service.
import { API_FILE_URL, httpClient } from './httpClient';

/** What the agent service answers; `status` "success" on success. */
export interface UploadAnswer {
  status?: string;
  save_path?: string;
}

/**
 * Uploads `file` for the site `siteId`, replacing a file of the same name. `baseUrl`
 * is the agent service's base (`API_FILE_URL` unless a caller names another).
 */
export async function uploadFile(baseUrl: string, file: File, siteId: string): Promise<UploadAnswer | undefined> {
  const form = new FormData();
  form.append('sid', siteId);
  form.append('file', file, file.name);
  form.append('overwrite', 'true');
  try {
    return await httpClient.post<UploadAnswer>('/files/upload', form, undefined, baseUrl || API_FILE_URL);
  } catch (error) {
    console.error('文件上传失败:', error);
    throw error;
  }
}
