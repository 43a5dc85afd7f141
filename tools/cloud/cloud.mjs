// The stand-in cloud: a loopback HTTP server speaking the service paths the
// front end calls, with fixtures, a failure mode and a record of requests
// reachable under /__standin/ (never under a service base).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { loadOrMakeKeys, makeDecryptor } from './keys.mjs';
import { AGENT_BASE, agentRoutes, siteFolder, sitePath } from './routes/agent.mjs';
import { MANAGER_BASE, liveAccess, managerRoutes } from './routes/manager.mjs';
import { describeForm, formOf, isMultipart } from './routes/multipart.mjs';
import { findSite, REMOTE_BASE } from './routes/remote-sites.mjs';
import { SECURITY_AVATARS, SECURITY_BASE, securityLogFixture, securityRoutes } from './routes/security.mjs';
import {
  marketSkillsFixture,
  publicSharesFixture,
  serveSkillFile,
  shareCodesFixture,
  SKILL_CATEGORIES,
  skillsMarketRoutes,
} from './routes/skillsMarket.mjs';

export { serviceTime } from './routes/security.mjs';
export { marketSkillsFixture, zipOf } from './routes/skillsMarket.mjs';
import { siteEngines, siteRoot } from './site-engines.mjs';
import { loadSignIns, saveSignIns } from './sign-ins.mjs';

/** Fixtures a fresh or reset stand-in answers with. */
export function defaultFixtures() {
  return {
    providers: [
      { provider: 'pool-default', providerName: '默认资源池', providerType: 'DEFAULT' },
      { provider: 'pool-vantor', providerName: 'Vantor资源池', providerType: 'VANTOR' },
    ],
    plans: [],
    plansByPool: {},
    freeUsage: { totalCalls: 0, totalTokens: 0 },
    credit: { remainTokens: 1000000, totalTokens: 0, expireTime: '2099-12-31 23:59:59' },
    userSubjects: [],
    // The account of sign-in and plain refresh answers; undefined means the first of userSubjects.
    signInUserSubject: undefined,
    versionUpdate: null,
    expCredit: null,
    changelog: '',
    // The installer the download link points at, served by the stand-in itself.
    updateFile: { name: 'Tarnwick_1.6.0_x64-setup.exe', size: 4 * 1024 * 1024 },
    // When set, a download of the update file stops after this many bytes until released.
    updateFileHoldAt: null,
    tokenLifetimeMs: 7_200_000,
    rotateRefreshToken: true,
    // Remote sites: whether the user holds a beta qualification, today's hand-out (started,
    // with quota left) and how long a new site takes to turn "READY" (null holds it).
    remoteQualified: false,
    remoteQuota: { startsAt: '10:00:00', startsIn: 0, remainingQuota: 20 },
    remoteReadyAfterMs: 3000,
    // The security guard's log (times relative to the reset) and the personas it knows.
    securityLogs: securityLogFixture(),
    securityAvatars: SECURITY_AVATARS.map((avatar) => ({ ...avatar })),
    // The skills market: its categories, its rows (more than two pages of 50), the share codes
    // (one per state; private shares add theirs) and the public share records.
    skillCategories: SKILL_CATEGORIES.map((category) => ({ ...category })),
    marketSkills: marketSkillsFixture(),
    shareCodes: shareCodesFixture(),
    publicShares: publicSharesFixture(),
  };
}

function freshState(signIns = { accounts: new Map(), refreshTokens: new Map() }) {
  return {
    fixtures: defaultFixtures(),
    codes: new Map(),
    issued: [],
    accounts: signIns.accounts,
    accessTokens: new Map(),
    // By the digest of the token (see sign-ins.mjs).
    refreshTokens: signIns.refreshTokens,
    failures: [],
    requests: [],
    uploads: new Map(),
    // The headers each PUT to an upload link came with, by name.
    uploadHeaders: new Map(),
    feedback: [],
    // Per "local/<id>" or "remote/<id>": {enabled}.
    security: new Map(),
    securityScans: [],
    securityVerdicts: [],
    agentFiles: new Map(),
    // The market: installs recorded, packages made so far (by row id), private shares' uploads (by code).
    installRecords: [],
    skillPackages: new Map(),
    sharedPackages: new Map(),
    releaseUpdateFile: null,
    // Per account (phone): the site records.
    remoteSites: new Map(),
    nextSite: 0,
    timers: [],
  };
}

/** The bytes of the stand-in's update file of `size` bytes (the same for every call). */
export function updateFileBytes(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 12)) & 0xff;
  return bytes;
}

const UPDATE_FILES = '/update-files/';
const CHUNK = 64 * 1024;

/** Serves the update file in chunks, pausing at `updateFileHoldAt` until the test releases it. */
async function serveUpdateFile(ctx, path, response) {
  const { name, size } = ctx.state.fixtures.updateFile;
  if (decodeURIComponent(path.slice(UPDATE_FILES.length)) !== name) {
    return send(response, { status: 404, body: { errorMessage: 'no such file' } });
  }
  const bytes = updateFileBytes(size);
  const holdAt = ctx.state.fixtures.updateFileHoldAt;
  response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(size) });
  let held = false;
  for (let at = 0; at < size; ) {
    if (response.destroyed) return;
    if (!held && holdAt !== null && at >= holdAt) {
      held = true;
      await new Promise((resolve) => (ctx.state.releaseUpdateFile = resolve));
    }
    const end = Math.min(size, at + CHUNK, !held && holdAt !== null && holdAt > at ? holdAt : size);
    if (!response.write(bytes.subarray(at, end))) await new Promise((resolve) => response.once('drain', resolve));
    at = end;
  }
  response.end();
}

// One route module per service base; later areas add theirs beside the manager's.
const bases = [
  { base: MANAGER_BASE, routes: managerRoutes() },
  { base: AGENT_BASE, routes: agentRoutes() },
  { base: SECURITY_BASE, routes: securityRoutes() },
  { base: MANAGER_BASE, routes: skillsMarketRoutes() },
];

// The page a site's remote browser shows, with one sub-resource; the tests read the headers
// that reached them from the request record.
const BROWSER_PAGE =
  '<!doctype html><html><head><meta charset="utf-8"><title>远端浏览器</title><link rel="stylesheet" href="style.css"></head>' +
  '<body><h1 id="remote-browser-page">远端浏览器页面</h1></body></html>';

/** Answers `/desktop/remote/<id>/…`: the browser page, or the site's engine behind the access check. */
async function serveRemote(ctx, { method, path, search, headers, raw }, response) {
  const match = /^\/([^/]+)(\/.*)?$/.exec(path.slice(REMOTE_BASE.length));
  if (!match) return send(response, { status: 404, body: { errorMessage: 'no site' } });
  const remoteId = decodeURIComponent(match[1]);
  const rest = match[2] ?? '/';
  if (rest === '/browser/' || rest === '/browser/index.html') {
    return response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(BROWSER_PAGE);
  }
  if (rest === '/browser/style.css') {
    return response.writeHead(200, { 'content-type': 'text/css' }).end('body { font-family: sans-serif; }');
  }
  if (!findSite(ctx, remoteId)) return send(response, { status: 404, body: { errorMessage: '远端站点不存在' } });
  if (!liveAccess(ctx, headers)) return send(response, { status: 401, body: { errorMessage: '认证已过期' } });
  if (rest === '/global/event' && headers['sandbox-id'] !== remoteId) {
    return send(response, { status: 403, body: { errorMessage: 'sandbox-id 与站点不符' } });
  }
  return ctx.siteEngines.forward(remoteId, { method, path: rest, search, headers, body: raw }, response);
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function send(response, answer) {
  if (answer.bytes !== undefined) {
    response
      .writeHead(answer.status, { 'content-type': 'application/octet-stream', 'content-length': String(answer.bytes.length) })
      .end(answer.bytes);
  } else if (answer.text !== undefined) {
    response.writeHead(answer.status, { 'content-type': 'text/plain; charset=utf-8' }).end(answer.text);
  } else if (answer.body === undefined) {
    response.writeHead(answer.status).end();
  } else {
    response.writeHead(answer.status, { 'content-type': 'application/json' }).end(JSON.stringify(answer.body));
  }
}

/**
 * Starts the stand-in on 127.0.0.1. Options: `port` (0 for any), `keyDir` (key pair folder),
 * `stateDir` (where the accounts and refresh tokens survive a restart; without it they live
 * in memory only), `print` (where the SMS code lines go; standard output by default),
 * `engineBinary` (the stand-in engine the sites run; build/tools/engine_standin by default).
 */
export async function startCloud(options = {}) {
  const keys = loadOrMakeKeys(options.keyDir);
  // The remote sites' workspaces, one folder per site id; gone when the stand-in closes.
  const space = mkdtempSync(join(tmpdir(), 'tarnwick-cloud-'));
  const ctx = {
    state: freshState(loadSignIns(options.stateDir)),
    decrypt: makeDecryptor(keys.privatePem),
    // Framed by blank lines, so that the code stands out among the shell's lines.
    print: options.print ?? ((line) => console.log(`\n${line}\n`)),
    url: '',
    filesRoot: join(space, 'sites'),
    siteEngines: null,
    /** Saves the sign-in state after a change to the accounts or refresh tokens. */
    saveSignIns: () => saveSignIns(options.stateDir, ctx.state.accounts, ctx.state.refreshTokens),
  };

  ctx.siteEngines = siteEngines({ binary: options.engineBinary, folderOf: (remoteId) => siteRoot(ctx.filesRoot, remoteId) });
  const forgetSites = () => {
    ctx.siteEngines.stopAll();
    for (const timer of ctx.state.timers) clearTimeout(timer);
  };

  /** Puts `bytes` at `path` in site `sid`'s workspace, making its folders. */
  function putRemoteFile(sid, path, bytes) {
    const target = sitePath(ctx, sid, path);
    if (!target) throw new Error(`outside the site's workspace: ${path}`);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, bytes);
  }

  const control = {
    reset() {
      forgetSites();
      ctx.state = freshState({ accounts: ctx.state.accounts, refreshTokens: new Map() });
      ctx.saveSignIns();
      rmSync(ctx.filesRoot, { recursive: true, force: true });
    },
    setFixture(name, value) {
      if (!(name in ctx.state.fixtures)) throw new Error(`unknown fixture ${name}`);
      ctx.state.fixtures[name] = value;
    },
    /** The next `times` calls of `method` `path` (path under its base, or a full path) answer `status` and `body`. */
    failNext(method, path, status, body = { errorMessage: '服务暂不可用' }, times = 1) {
      ctx.state.failures.push({ method: method.toUpperCase(), path, status, body, remaining: times });
    },
    revokeAccessTokens() {
      for (const entry of ctx.state.accessTokens.values()) entry.revoked = true;
    },
    revokeRefreshTokens() {
      for (const entry of ctx.state.refreshTokens.values()) entry.revoked = true;
      ctx.saveSignIns();
    },
    codes: () => [...ctx.state.issued],
    requests: () => [...ctx.state.requests],
    uploads: () => new Map(ctx.state.uploads),
    /** The headers of the PUT that brought upload `name`, or undefined. */
    uploadHeaders: (name) => ctx.state.uploadHeaders.get(name),
    /** Feedback sent to POST /feedback: its query and its multipart parts. */
    feedback: () => ctx.state.feedback.map((entry) => ({ ...entry })),
    /** Skill packages scanned, with the site key, file name, type, size, digest, `source` and `auditId`. */
    securityScans: () => ctx.state.securityScans.map((scan) => ({ ...scan })),
    /** Verdicts sent to user-confirm: {key, auditId, auditResult}. */
    securityVerdicts: () => ctx.state.securityVerdicts.map((verdict) => ({ ...verdict })),
    /** Installs recorded by the market: {skillId, body}. */
    installRecords: () => ctx.state.installRecords.map((entry) => ({ ...entry })),
    /** Files uploaded to the agent service, in upload order. */
    agentUploads: () => [...ctx.state.agentFiles.values()].map((file) => ({ ...file })),
    /** Lets a held update-file download go on. */
    releaseUpdateFile() {
      const release = ctx.state.releaseUpdateFile;
      ctx.state.releaseUpdateFile = null;
      release?.();
    },
    /** Whether an update-file download is waiting at the hold. */
    updateFileHeld: () => ctx.state.releaseUpdateFile !== null,
    putRemoteFile,
    /** Changes a site's `status` or `remoteSiteVersion`. */
    setRemoteSite(remoteId, changes = {}) {
      const site = findSite(ctx, remoteId);
      if (!site) throw new Error(`unknown site ${remoteId}`);
      for (const key of ['status', 'remoteSiteVersion']) if (key in changes) site[key] = changes[key];
    },
    /** Every site of every account. */
    remoteSites: () => [...ctx.state.remoteSites.values()].flat().map((site) => ({ ...site })),
    /** The folder on disk that holds site `sid`'s workspace. */
    siteWorkspace: (sid) => siteFolder(ctx, sid),
  };

  async function controlRoute(method, path, query, body, response, headers) {
    const name = path.slice('/__standin/'.length);
    if (name.startsWith('uploads/')) {
      const file = decodeURIComponent(name.slice('uploads/'.length));
      if (method === 'PUT') {
        ctx.state.uploads.set(file, body);
        ctx.state.uploadHeaders.set(file, { ...headers });
        return send(response, { status: 200, body: { ok: true } });
      }
      // What arrived, for tests that reach the stand-in only over HTTP.
      if (method === 'GET') {
        const bytes = ctx.state.uploads.get(file);
        if (!bytes) return send(response, { status: 404, body: { errorMessage: 'no such upload' } });
        return send(response, {
          status: 200,
          body: { size: bytes.length, base64: Buffer.from(bytes).toString('base64'), headers: ctx.state.uploadHeaders.get(file) },
        });
      }
    }
    // PUT ?sid=&path= with the file's bytes places a file; GET ?sid= names the site's folder.
    if (name === 'remote-files') {
      if (method === 'PUT') {
        putRemoteFile(query.sid ?? '', query.path ?? '', body);
        return send(response, { status: 200, body: { ok: true } });
      }
      if (method === 'GET') return send(response, { status: 200, body: { folder: siteFolder(ctx, query.sid ?? '') } });
    }
    const json = body.length ? JSON.parse(body.toString('utf8')) : {};
    if (method === 'POST' && name === 'reset') control.reset();
    else if (method === 'POST' && name === 'fixture') control.setFixture(json.name, json.value);
    else if (method === 'POST' && name === 'fail') control.failNext(json.method, json.path, json.status, json.body, json.times);
    else if (method === 'POST' && name === 'remote-site') control.setRemoteSite(json.remoteId, json.changes);
    else if (method === 'GET' && name === 'remote-sites') return send(response, { status: 200, body: control.remoteSites() });
    else if (method === 'POST' && name === 'revoke-access') control.revokeAccessTokens();
    else if (method === 'POST' && name === 'revoke-refresh') control.revokeRefreshTokens();
    else if (method === 'POST' && name === 'release-update-file') control.releaseUpdateFile();
    else if (method === 'GET' && name === 'codes') return send(response, { status: 200, body: control.codes() });
    else if (method === 'GET' && name === 'requests') return send(response, { status: 200, body: control.requests() });
    else if (method === 'GET' && name === 'feedback') return send(response, { status: 200, body: control.feedback() });
    else if (method === 'GET' && name === 'security-scans') return send(response, { status: 200, body: control.securityScans() });
    else if (method === 'GET' && name === 'install-records') return send(response, { status: 200, body: control.installRecords() });
    else if (method === 'GET' && name === 'security-verdicts') return send(response, { status: 200, body: control.securityVerdicts() });
    else return send(response, { status: 404, body: { errorMessage: 'unknown control route' } });
    return send(response, { status: 200, body: { ok: true } });
  }

  const server = createServer(async (request, response) => {
    try {
      const method = request.method ?? 'GET';
      const parsed = new URL(request.url ?? '/', 'http://127.0.0.1');
      const path = parsed.pathname;
      const query = Object.fromEntries(parsed.searchParams);
      const raw = await readBody(request);
      if (path.startsWith('/__standin/')) return await controlRoute(method, path, query, raw, response, request.headers);

      let body = null;
      let parts;
      const text = raw.toString('utf8');
      if (isMultipart(request.headers)) {
        const form = await formOf({ headers: request.headers, raw });
        parts = form ? await describeForm(form) : undefined;
      } else {
        try {
          body = text ? JSON.parse(text) : null;
        } catch {
          body = text;
        }
      }
      // A multipart body is kept as its parts (name, file name, type, size, digest), not its bytes.
      if (parts) body = { parts };
      ctx.state.requests.push({ method, path, query, headers: { ...request.headers }, body });
      if (method === 'GET' && path.startsWith(UPDATE_FILES)) return await serveUpdateFile(ctx, path, response);
      const skillFile = method === 'GET' ? serveSkillFile(ctx, path) : null;
      if (skillFile) return send(response, skillFile);

      const failure = ctx.state.failures.find(
        (f) => f.remaining > 0 && f.method === method && (f.path === path || bases.some((b) => b.base + f.path === path)),
      );
      if (failure) {
        failure.remaining -= 1;
        return send(response, { status: failure.status, body: failure.body });
      }

      if (path.startsWith(REMOTE_BASE + '/')) {
        return await serveRemote(ctx, { method, path, search: parsed.search, headers: request.headers, raw }, response);
      }

      for (const { base, routes } of bases) {
        if (!path.startsWith(base + '/')) continue;
        const sub = path.slice(base.length);
        for (const route of routes) {
          if (route.method !== method) continue;
          const match = typeof route.path === 'string' ? (route.path === sub ? [sub] : null) : sub.match(route.path);
          if (!match) continue;
          // `raw` is the body's bytes as received: multipart bodies carry binary parts.
          return send(response, await route.handler({ headers: request.headers, query, body, raw }, ctx, undefined, match));
        }
      }
      send(response, { status: 404, body: { errorMessage: `no route ${method} ${path}` } });
    } catch (error) {
      send(response, { status: 500, body: { errorMessage: String(error?.message ?? error) } });
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const { port } = server.address();
  ctx.url = `http://127.0.0.1:${port}`;
  return {
    url: ctx.url,
    port,
    publicKeyFile: keys.publicKeyFile,
    publicKeyPem: keys.publicPem,
    privateKeyPem: keys.privatePem,
    ...control,
    close: () =>
      new Promise((resolve) => {
        forgetSites();
        server.closeAllConnections?.();
        server.close(() => {
          rmSync(space, { recursive: true, force: true });
          resolve();
        });
      }),
  };
}
