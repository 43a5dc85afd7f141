// Export and upload of the diagnostics archive, shared by the export dialog and
// the boot card. The callers differ in the contact text and fallback texts.
import { diagnosticsApi } from '../../api/diagnostics';
import { uploadFeedbackToRemote } from '../../api/feedbackApi';
import { pageFetch, readFileBytes } from '../../api/pageFacilities';
import { useConfigStore } from '../../stores/config';
import { linkForLog } from '../../utils/redact';
import { $Message } from '../../kit';

/** The message of an error object, else the caller's fallback (IPC rejections are texts). */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** The archive's file name: the last segment after "/" or "\". */
export function archiveFileName(path: string): string {
  return path.split(/[/\\]/).pop() ?? '';
}

/** Exports an archive and shows the success toast; a failure that is no error object becomes `fallback`. */
export async function exportArchive(fallback: string): Promise<string> {
  try {
    const path = await diagnosticsApi.exportTar();
    $Message.success('诊断包已导出');
    return path;
  } catch (error) {
    throw error instanceof Error ? error : new Error(fallback);
  }
}

/** Asks the cloud for a one-time link and PUTs the archive's bytes to it. */
export async function uploadArchive(path: string, contactInfo: string): Promise<void> {
  const fileName = archiveFileName(path);
  if (!fileName) throw new Error('无法获取诊断包文件名');
  const config = useConfigStore();
  const link = await uploadFeedbackToRemote({
    deviceId: config.deviceId,
    fileName,
    sessionId: '',
    logType: 'client',
    question: '',
    contactInfo,
  });
  if (!link) throw new Error('获取上传链接失败');
  console.log('uploadUrl', linkForLog(link));
  const bytes = await readFileBytes(path);
  const response = await pageFetch(link, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: bytes,
  });
  // Read the answer so the shell can let the request go; its content does not matter.
  await response.text().catch(() => undefined);
  if (!response.ok) throw new Error(`上传失败（HTTP ${response.status}）`);
}
