// Types of the stand-in cloud for the front end's tests.
export interface StandInUserSubject {
  userId: string;
  username: string;
  customerType?: number | string;
}

export interface StandInFixtures {
  providers: { provider: string; providerName: string; providerType: string }[];
  plans: unknown;
  plansByPool: Record<string, unknown>;
  freeUsage: { totalCalls: number; totalTokens: number };
  credit: { remainTokens: number; totalTokens: number; expireTime: string };
  userSubjects: StandInUserSubject[];
  /** The account of sign-in and plain refresh answers; undefined (the default) means the first of `userSubjects`. */
  signInUserSubject: StandInUserSubject | null | undefined;
  versionUpdate: unknown;
  expCredit: unknown;
  tokenLifetimeMs: number;
  rotateRefreshToken: boolean;
  changelog: string;
  updateFile: { name: string; size: number };
  updateFileHoldAt: number | null;
  /** Whether the user holds a beta qualification for remote sites. */
  remoteQualified: boolean;
  /** Today's hand-out of qualifications. */
  remoteQuota: { startsAt: string; startsIn: number; remainingQuota: number };
  /** How long a new site stays in "STARTING_RUNTIME"; null holds it there. */
  remoteReadyAfterMs: number | null;
  /** The security guard's log, newest first. */
  securityLogs: StandInSecurityLog[];
  /** The personas the security guard knows. */
  securityAvatars: { avatarId: string; avatarName: string }[];
  /** The market's categories. */
  skillCategories: { code: string; name: string }[];
  /** The market's rows, in answer order. */
  marketSkills: StandInMarketSkill[];
  /** Share codes in their states; a private share adds its code at the front. */
  shareCodes: StandInShareCode[];
  /** The public share records, newest first. */
  publicShares: StandInPublicShare[];
}

/** A market row; `skillMd` and `files` make its detail and package and never go out in the list. */
export interface StandInMarketSkill {
  id: string;
  name: string;
  description?: string;
  version?: string;
  author?: string;
  source?: string;
  category?: string;
  updatedTime?: number | string;
  /** The SKILL.md text; a front matter with the name and description by default. */
  skillMd?: string;
  /** Further files of the package's folder, by relative path. */
  files?: Record<string, string>;
}

export interface StandInShareCode {
  code: string;
  status: string;
  /** The market row whose package the code installs; a private share's own upload when empty. */
  skillId: string;
  skillName: string;
  author: string;
  version: string;
  category: string;
  createdTime: string;
  expireTime: string;
  installNum: number;
}

export interface StandInPublicShare {
  name: string;
  category: string;
  author: string;
  version: string;
  createdTime: string;
  approvalStatus: string;
}

export interface StandInSecurityLog {
  id: string;
  createdTime: string;
  riskType: string;
  riskLevel: string;
  auditContent: string;
  riskDesc: string;
  avatarId: string;
  avatarName: string;
  auditResult: string;
}

/** One part of a multipart body as recorded: files with their size and SHA-256 (hex), texts with their value. */
export interface StandInFormPart {
  name: string;
  fileName?: string;
  type?: string;
  size?: number;
  sha256?: string;
  value?: string;
}

export interface StandInSkillScan {
  key: string;
  fileName: string;
  type: string;
  size: number;
  sha256: string;
  source: string | null;
  auditId: string;
}

export interface StandInRemoteSite {
  remoteId: string;
  remoteName: string;
  status: string;
  remoteSiteVersion: string | null;
  userExposeUrls: { api: { url: string } };
}

export interface StandInRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

/** A file uploaded to the agent service. */
export interface StandInAgentUpload {
  sid: string;
  name: string;
  overwrite: boolean;
  type: string;
  bytes: Uint8Array;
}

export interface StandInCloud {
  url: string;
  port: number;
  publicKeyFile: string | null;
  publicKeyPem: string;
  privateKeyPem: string;
  reset(): void;
  setFixture<K extends keyof StandInFixtures>(name: K, value: StandInFixtures[K]): void;
  failNext(method: string, path: string, status: number, body?: unknown, times?: number): void;
  revokeAccessTokens(): void;
  revokeRefreshTokens(): void;
  codes(): { phone: string; code: string }[];
  requests(): StandInRequest[];
  uploads(): Map<string, Uint8Array>;
  /** The headers of the PUT that brought upload `name` (also GET /__standin/uploads/<name>). */
  uploadHeaders(name: string): Record<string, string | string[] | undefined> | undefined;
  /** Feedback sent to POST /feedback (also GET /__standin/feedback). */
  feedback(): { query: Record<string, string>; parts: StandInFormPart[] }[];
  /** Skill packages scanned (also GET /__standin/security-scans). */
  securityScans(): StandInSkillScan[];
  /** Verdicts sent to user-confirm (also GET /__standin/security-verdicts). */
  securityVerdicts(): { key: string; auditId: unknown; auditResult: unknown }[];
  agentUploads(): StandInAgentUpload[];
  /** Installs recorded by the market (also GET /__standin/install-records). */
  installRecords(): { skillId: string; body: unknown }[];
  releaseUpdateFile(): void;
  updateFileHeld(): boolean;
  /** Puts a file into site `sid`'s workspace ("report/a.txt" or "/report/a.txt"), making its folders. */
  putRemoteFile(sid: string, path: string, bytes: Uint8Array | string): void;
  /** The folder on disk that holds site `sid`'s workspace. */
  siteWorkspace(sid: string): string;
  /** Changes a site's `status` or `remoteSiteVersion` (also POST /__standin/remote-site {remoteId, changes}). */
  setRemoteSite(remoteId: string, changes: { status?: string; remoteSiteVersion?: string | null }): void;
  /** Every site of every account. */
  remoteSites(): StandInRemoteSite[];
  close(): Promise<void>;
}

export function defaultFixtures(): StandInFixtures;
export function updateFileBytes(size: number): Buffer;
/** `count` market rows as the default fixture makes them (120). */
export function marketSkillsFixture(count?: number, now?: number): StandInMarketSkill[];
/** A zip of the given files ({path: text or bytes}), deflated. */
export function zipOf(files: Record<string, string | Uint8Array>): Buffer;
/** A local time as the security service writes it: "YYYY-MM-DD HH:mm:ss". */
export function serviceTime(date: Date): string;
export function startCloud(options?: {
  port?: number;
  keyDir?: string;
  stateDir?: string;
  print?: (line: string) => void;
  /** The stand-in engine the remote sites run; build/tools/engine_standin by default. */
  engineBinary?: string;
}): Promise<StandInCloud>;
