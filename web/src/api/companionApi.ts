// Persona calls against an engine's /avatar routes: the local engine through
// the engine client, a remote site's engine through the cloud client with
// complete URLs (so they carry its token and refresh-and-retry). Every avatar
// record answered comes back mapped.
import { toAvatarBody, toCompanion, toPinBody, type AvatarRecord, type Companion, type CompanionFields } from '../utils/companionRecord';
import { apiClient } from './apiClient';
import { httpClient, type QueryParams } from './httpClient';

// Ids come from the engine or a remote site: encoded, a "/", "?" or "#" in one cannot change the route.
const avatarPath = (id: string): string => `/avatar/${encodeURIComponent(id)}`;
const inFolder = (directory?: string): QueryParams | undefined => (directory ? { directory } : undefined);

const isRecord = (value: unknown): value is AvatarRecord =>
  value !== null && typeof value === 'object' && typeof (value as { id?: unknown }).id === 'string';

function mapList(answer: unknown): Companion[] {
  return Array.isArray(answer) ? answer.filter(isRecord).map((record) => toCompanion(record)) : [];
}

function mapOne(answer: unknown): Companion {
  if (!isRecord(answer)) throw new Error('引擎未返回分身记录');
  return toCompanion(answer);
}

export const companionApi = {
  async listCompanions(directory?: string): Promise<Companion[]> {
    return mapList(await apiClient.get<AvatarRecord[]>('/avatar', inFolder(directory)));
  },
  async createCompanion(persona: CompanionFields, directory?: string): Promise<Companion> {
    return mapOne(await apiClient.post<AvatarRecord>('/avatar', toAvatarBody(persona), inFolder(directory)));
  },
  async updateCompanion(id: string, persona: CompanionFields): Promise<Companion> {
    return mapOne(await apiClient.patch<AvatarRecord>(avatarPath(id), toAvatarBody(persona)));
  },
  async deleteCompanion(id: string): Promise<void> {
    await apiClient.delete(avatarPath(id));
  },
  async togglePin(id: string, pinned: boolean): Promise<Companion> {
    return mapOne(await apiClient.patch<AvatarRecord>(avatarPath(id), toPinBody(pinned)));
  },

  // The complete remote URL is the path; the empty per-call base keeps it as built.
  async listRemoteCompanions(siteUrl: string, directory?: string): Promise<Companion[]> {
    return mapList(await httpClient.get<AvatarRecord[]>(`${siteUrl}/avatar`, inFolder(directory), ''));
  },
  async createRemoteCompanion(siteUrl: string, persona: CompanionFields): Promise<Companion> {
    return mapOne(await httpClient.post<AvatarRecord>(`${siteUrl}/avatar`, toAvatarBody(persona), undefined, ''));
  },
  async updateRemoteCompanion(siteUrl: string, id: string, persona: CompanionFields): Promise<Companion> {
    return mapOne(await httpClient.patch<AvatarRecord>(siteUrl + avatarPath(id), toAvatarBody(persona), undefined, ''));
  },
  async deleteRemoteCompanion(siteUrl: string, id: string): Promise<void> {
    await httpClient.delete(siteUrl + avatarPath(id), undefined, '');
  },
  async toggleRemotePin(siteUrl: string, id: string, pinned: boolean): Promise<Companion> {
    return mapOne(await httpClient.patch<AvatarRecord>(siteUrl + avatarPath(id), toPinBody(pinned), undefined, ''));
  },
};
