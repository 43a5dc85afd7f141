// Feedback to the cloud, the log-upload request shared with the diagnostics upload, and the
// conversation export that travels with a complaint about an answer.
import { apiClient } from './apiClient';
import { API_BASE_URL, httpClient } from './httpClient';

/** What the log-upload request carries; `logType` "client" for diagnostics, "session" for a conversation. */
export interface LogUploadRequest {
  deviceId: string;
  fileName: string;
  sessionId: string;
  logType: 'client' | 'session';
  question: string;
  contactInfo: string;
}

export interface SessionExport {
  filename?: string;
  filePath?: string;
}

// Ids and file names come from the engine and the page: encoded, each names one resource.
const id = encodeURIComponent;

/** Sends the rail dialog's feedback: text and contact in the query, one part `files` per screenshot. */
export async function submitFeedback(question: string, contactInfo: string, files: File[]): Promise<void> {
  const form = new FormData();
  for (const file of files) form.append('files', file, file.name);
  await httpClient.request('/feedback', { method: 'POST', params: { question, contactInfo }, body: form, baseURL: API_BASE_URL });
}

/** Asks the cloud where to upload a log file; resolves with the (pre-signed) address. */
export async function uploadFeedbackToRemote(request: LogUploadRequest): Promise<string | undefined> {
  return httpClient.post<string>('/public/log-upload/link', request, undefined, API_BASE_URL, 'text');
}

/** Exports a conversation on the local engine. */
export function exportSession(sessionId: string): Promise<SessionExport | undefined> {
  return apiClient.request<SessionExport>(`/session/${id(sessionId)}/export`, { method: 'GET' });
}

/** Exports a conversation on a remote site's engine. */
export function exportSessionRemote(remoteUrl: string, sessionId: string): Promise<SessionExport | undefined> {
  return httpClient.get<SessionExport>(`${remoteUrl}/session/${id(sessionId)}/export`, undefined, '');
}

/** Removes an export from the local engine. */
export function deleteExportFile(fileName: string): Promise<unknown> {
  return apiClient.request(`/session/export/${id(fileName)}`, { method: 'DELETE' });
}

/** Removes an export from a remote site's engine. */
export function deleteExportFileRemote(remoteUrl: string, fileName: string): Promise<unknown> {
  return httpClient.delete(`${remoteUrl}/session/export/${id(fileName)}`, undefined, '');
}
