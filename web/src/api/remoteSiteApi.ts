// The remote sites of the signed-in user and the beta qualification, on the
// cloud manager service. A failed answer is shown by the cloud client itself.
import { API_BASE_URL, httpClient } from './httpClient';

/** A site the cloud runs for the user. */
export interface RemoteSite {
  remoteId: string;
  remoteName: string;
  status: string;
  /** The lowest client version that may use the site. */
  remoteSiteVersion?: string | null;
  userExposeUrls?: { api?: { url?: string | null } | null } | null;
}

/** Today's hand-out of beta qualifications. */
export interface RemoteQuota {
  /** Its first five characters are the start time ("HH:MM"). */
  startsAt: string;
  /** Milliseconds until today's hand-out starts; 0 or less once it has started. */
  startsIn: number;
  remainingQuota: number;
}

const site = (remoteId: string): string => `/remotes/${encodeURIComponent(remoteId)}`;

export const remoteSiteApi = {
  addRemoteSite: (remoteName: string): Promise<RemoteSite | undefined> =>
    httpClient.post<RemoteSite>('/remotes', { remoteName }, undefined, API_BASE_URL),
  getRemoteSites: (): Promise<RemoteSite[] | undefined> => httpClient.get<RemoteSite[]>('/remotes', undefined, API_BASE_URL),
  updateRemoteSiteName: (remoteId: string, remoteName: string): Promise<RemoteSite | undefined> =>
    httpClient.put<RemoteSite>(`${site(remoteId)}/rename`, { remoteName }, undefined, API_BASE_URL),
  deleteRemoteSite: (remoteId: string): Promise<unknown> => httpClient.delete(site(remoteId), undefined, API_BASE_URL),
  pauseRemoteSite: (remoteId: string): Promise<unknown> =>
    httpClient.put(`${site(remoteId)}/pause`, undefined, undefined, API_BASE_URL),
  resumeRemoteSite: (remoteId: string): Promise<unknown> =>
    httpClient.put(`${site(remoteId)}/resume`, undefined, undefined, API_BASE_URL),
  getRemoteQuotaRemaining: (): Promise<RemoteQuota | undefined> =>
    httpClient.get<RemoteQuota>('/remote-qualifications/quota-remaining', undefined, API_BASE_URL),
  checkRemoteQualification: async (): Promise<boolean> => {
    const answer = await httpClient.get<{ result?: unknown }>('/remote-qualifications/check', undefined, API_BASE_URL);
    return answer?.result === true;
  },
  applyRemoteQualification: (): Promise<unknown> =>
    httpClient.post('/remote-qualifications/apply', {}, undefined, API_BASE_URL),
};
