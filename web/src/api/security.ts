// Decisions on a risky action the engine's security guard stopped: sent to the
// engine that raised it, the local one or a remote site's.
import { apiClient } from './apiClient';
import { httpClient } from './httpClient';

export type SecurityAction = 'ALLOW' | 'DENY';

/** Who decides: the signed-in user's token and this device's id, when known. */
export interface EngineCredentials {
  token?: string | null;
  deviceId?: string | null;
}

interface ConfirmAnswer {
  success?: boolean;
}

// The check id comes from the event stream: encoded, it cannot change which route is called.
const confirmPath = (checkId: string): string => `/security/${encodeURIComponent(checkId)}/confirm`;

/** Sends the decision to the local engine, signed as this user on this device; resolves with its `success`. */
export async function confirmSecurityCheck(
  checkId: string,
  action: SecurityAction,
  { token, deviceId }: EngineCredentials,
): Promise<boolean | undefined> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (deviceId) headers['device-id'] = deviceId;
  const answer = await apiClient.request<ConfirmAnswer>(confirmPath(checkId), { method: 'POST', body: { action }, headers });
  return answer?.success;
}

/** Sends the decision to a remote site's engine for its sandbox; resolves with its `success`. */
export async function confirmRemoteSecurityCheck(
  remoteUrl: string,
  sandboxId: string,
  checkId: string,
  action: SecurityAction,
): Promise<boolean | undefined> {
  const answer = await httpClient.request<ConfirmAnswer>(remoteUrl + confirmPath(checkId), {
    method: 'POST',
    body: { action },
    baseURL: '',
    headers: { 'sandbox-id': sandboxId },
  });
  return answer?.success;
}
