// The cloud skills market below the manager base: the list, details and packages,
// installs, shares, share codes and share records. JSON bodies leave out absent members.
// A share code comes from somebody else's message or a record row: it goes into a path
// only encoded, so that "/", "?" or "#" in it cannot reach another path of the service.
import { API_BASE_URL, httpClient } from './httpClient';
import { withoutAbsent } from '../utils/withoutAbsent';

export interface SkillCategory {
  code: string;
  name: string;
}

/** One skill of the market list as the cloud answers it. */
export interface MarketSkill {
  id: string;
  name: string;
  description?: string;
  version?: string;
  author?: string;
  /** "OFFICIAL", "USER_SHARE" or another publisher kind. */
  source?: string;
  category?: string;
  updatedTime?: number | string;
  installed?: boolean;
}

export interface MarketListRequest {
  pageNo: number;
  pageSize: number;
  keyword?: string;
  category?: string;
  source?: string;
  installed?: boolean;
  skillIds: string[];
}

export interface RowsPage<T> {
  dataRows?: T[];
  totalSize?: number;
}

export type ShareType = 'PUBLIC' | 'PRIVATE';

/** The body of the upload-url and confirm requests. */
export interface ShareRequest {
  fileName: string;
  version: string;
  category: string;
  author: string;
  shareType: ShareType | string;
}

export interface ShareConfirmation {
  /** Only for private shares. */
  code?: string;
  expireTime?: number | string;
  createdTime?: number | string;
}

export interface ShareCodeDetail {
  skillId?: string;
  skillName?: string;
  author?: string;
  code?: string;
  status?: string;
  expireTime?: number | string;
  createdTime?: number | string;
}

export interface ShareCodeValidity {
  codeStatus?: string;
}

export interface InstallByCodeAnswer {
  downloadUrl?: string;
  skillName?: string;
  author?: string;
}

export interface ShareRecordsQuery {
  pageNo: number;
  pageSize: number;
  keyword?: string;
}

/** A public share as the records list it. */
export interface PublicShareRecord {
  name?: string;
  category?: string;
  author?: string;
  version?: string;
  createdTime?: number | string;
  approvalStatus?: string;
}

/** A private share as the records list it. */
export interface PrivateShareRecord {
  skillName?: string;
  category?: string;
  author?: string;
  version?: string;
  createdTime?: number | string;
  status?: string;
  code?: string;
  installNum?: number;
}

const MARKET = '/skills-marketplace';

const get = <T>(path: string, params?: Record<string, string>, type?: 'text') =>
  httpClient.get<T>(MARKET + path, params, API_BASE_URL, type);
const post = <T>(path: string, body: unknown, params?: Record<string, string>, type?: 'text') =>
  httpClient.post<T>(MARKET + path, body, params, API_BASE_URL, type);

const codePath = (code: string) => `/${encodeURIComponent(code)}`;

export const skillsMarketApi = {
  getCategories: () => get<SkillCategory[]>('/categories'),
  getList: (request: MarketListRequest) => post<RowsPage<MarketSkill>>('/list', withoutAbsent({ ...request })),
  /** The skill's SKILL.md text. */
  getDetail: (skillId: string) => get<string>('/detail', { skillId }, 'text'),
  /** The address of the skill's zip package. */
  getDownloadUrl: (skillId: string) => get<string>('/download-url', { skillId }, 'text'),
  recordInstall: (skillId: string) => post<unknown>('/install-record', {}, { skillId }),
  /** A pre-signed address to PUT the package to. */
  getUploadUrl: (request: ShareRequest) => post<string>('/upload-url', withoutAbsent({ ...request }), undefined, 'text'),
  confirmShare: (request: ShareRequest) => post<ShareConfirmation>('/confirm', withoutAbsent({ ...request })),
  validateShareCode: (code: string) => get<ShareCodeValidity>(`${codePath(code)}/validate`),
  getShareCodeDetail: (code: string) => get<ShareCodeDetail>(`${codePath(code)}/share-code`),
  installByCode: (code: string) => post<InstallByCodeAnswer>('/install-by-code', { code }),
  getPublicShares: (query: ShareRecordsQuery) => post<RowsPage<PublicShareRecord>>('/shares', withoutAbsent({ ...query })),
  getPrivateShares: (query: ShareRecordsQuery) =>
    post<RowsPage<PrivateShareRecord>>('/share-records', withoutAbsent({ ...query })),
};
