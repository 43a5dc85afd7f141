// Decisions on a risky action the engine's security guard stopped, sent to the
// engine that raised it (the local one or a remote site's), and the calls of the
// cloud security service: the guard's switch, its log, and the skill scan.
import { apiClient } from './apiClient';
import { API_SECURITY_URL, httpClient } from './httpClient';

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

// ----- the cloud security service --------------------------------------------------------------

/** The site a guard call is for: this device by its id, or a remote site by its sandbox id. */
export interface SecuritySite {
  remote: boolean;
  id: string;
}

/** A row of the guard log, as the service sends it. */
export interface SecurityLogRecord {
  createdTime?: string;
  riskType?: string;
  riskLevel?: string;
  auditContent?: string;
  riskDesc?: string;
  avatarName?: string;
  auditResult?: string;
  [key: string]: unknown;
}

export interface SecurityLogQuery {
  pageNo: number;
  pageSize: number;
  startTime?: string;
  endTime?: string;
  riskTypeList?: string[];
  riskLevelList?: string[];
  avatarIdList?: string[];
  auditResultList?: string[];
}

export interface SecurityOverview {
  totalCount: number;
  passCount: number;
  riskCount: number;
}

/** The remote service spells the pass count `paasCount`. */
export interface OverviewAnswer {
  totalCount?: number;
  passCount?: number;
  paasCount?: number;
  riskCount?: number;
}

export interface SecurityPersona {
  avatarId: string;
  avatarName: string;
  [key: string]: unknown;
}

/** What the skill scan found. */
export interface SkillScanResult {
  safe?: boolean;
  riskLevel?: string;
  riskDesc?: string;
  auditId?: string;
}

export type SkillVerdict = 'USER_ALLOW' | 'USER_DENY';

// The id comes from the configuration or the site list: encoded, it names exactly one site.
const sitePath = ({ remote, id }: SecuritySite): string => `/${remote ? 'remote' : 'local'}/${encodeURIComponent(id)}`;

const security = <T>(path: string, method: string, body?: unknown): Promise<T | undefined> =>
  httpClient.request<T>(path, { method, body, baseURL: API_SECURITY_URL });

/** The guard switch of a site: the answer's `result` ({enabled}). */
export async function getSettings(site: SecuritySite): Promise<{ enabled?: boolean } | undefined> {
  const answer = await security<{ result?: { enabled?: boolean } }>(`${sitePath(site)}/settings`, 'GET');
  return answer?.result;
}

/** Writes the guard switch; resolves with the answer's `result` (truthy when accepted). */
export async function putSettings(site: SecuritySite, enabled: boolean): Promise<unknown> {
  const answer = await security<{ result?: unknown }>(`${sitePath(site)}/settings`, 'PUT', { enabled });
  return answer?.result;
}

/** The counts of the guard log between two service times, as the service answers them. */
export async function getOverview(site: SecuritySite, startTime: string, endTime: string): Promise<OverviewAnswer | undefined> {
  return security<OverviewAnswer>(`${sitePath(site)}/overview`, 'POST', { startTime, endTime });
}

/** One page of the guard log. */
export async function getGuardLogs(
  site: SecuritySite,
  query: SecurityLogQuery,
): Promise<{ totalSize?: number; dataRows?: SecurityLogRecord[] } | undefined> {
  return security(`${sitePath(site)}/guard-logs`, 'POST', query);
}

/** The personas the guard knows. */
export async function getAvatars(site: SecuritySite): Promise<SecurityPersona[] | undefined> {
  return security<SecurityPersona[]>(`${sitePath(site)}/avatars`, 'GET');
}

/** The name a scanned package goes up under: the path's last part after "/", "\" or "_", else "skill.zip". */
export function scanFileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'), path.lastIndexOf('_'));
  return path.slice(cut + 1) || 'skill.zip';
}

/** Sends a skill package of this device to the scan. */
export async function scanSkill(
  deviceId: string,
  bytes: Uint8Array,
  path: string,
  source = 'ZIP_IMPORT',
): Promise<SkillScanResult | undefined> {
  const form = new FormData();
  const name = scanFileName(path);
  form.append('file', new File([bytes as BlobPart], name, { type: 'application/zip' }), name);
  form.append('source', source);
  return security<SkillScanResult>(`${sitePath({ remote: false, id: deviceId })}/scan-skill`, 'POST', form);
}

/** The user's verdict on a scanned package; resolves with the answer's `result`. */
export async function userConfirm(deviceId: string, auditId: string, auditResult: SkillVerdict): Promise<unknown> {
  const answer = await security<{ result?: unknown }>(`${sitePath({ remote: false, id: deviceId })}/user-confirm`, 'POST', {
    auditId,
    auditResult,
  });
  return answer?.result;
}
