// The manager service base: sign-in, linked accounts, subscriptions and usage, log upload,
// release notes, the update download link and the remote sites.
import { randomBytes, randomInt } from 'node:crypto';
import { refreshKey } from '../sign-ins.mjs';
import { describeForm, formOf } from './multipart.mjs';
import { remoteSiteRoutes } from './remote-sites.mjs';

export const MANAGER_BASE = '/desktop/manager';

const PAYLOAD_KEYS = ['deviceId', 'hostname', 'mac', 'clientVersion', 'os'];
const PHONE = /^1[3-9]\d{9}$/;

const refuse = (status, errorMessage) => ({ status, body: { errorMessage } });
const mask = (phone) => `${phone.slice(0, 3)}****${phone.slice(-4)}`;
const opaque = (prefix) => `${prefix}-${randomBytes(18).toString('base64url')}`;

function hasPayload(body) {
  return body !== null && typeof body === 'object' && PAYLOAD_KEYS.every((key) => typeof body[key] === 'string');
}

function bearerOf(request) {
  const value = request.headers.authorization ?? '';
  return value.startsWith('Bearer ') ? value.slice(7) : '';
}

/** Tokens for `phone`; the access token belongs to one pool. */
function issue(ctx, phone, pool) {
  const { state } = ctx;
  const access = opaque('at');
  const refresh = opaque('rt');
  state.accessTokens.set(access, { phone, pool, revoked: false });
  state.refreshTokens.set(refreshKey(refresh), { phone, revoked: false });
  state.issuedTokens.push({ access, refresh });
  return { access, refresh };
}

/** The linked account of sign-in and plain refresh answers: the fixture, or by default the first of `userSubjects`. */
function signInSubject(fixtures) {
  return fixtures.signInUserSubject === undefined ? (fixtures.userSubjects[0] ?? null) : fixtures.signInUserSubject;
}

function authAnswer(ctx, phone, access, refresh, subject = signInSubject(ctx.state.fixtures)) {
  const { fixtures } = ctx.state;
  const account = ctx.state.accounts.get(phone);
  return {
    accessToken: access,
    refreshToken: refresh,
    expiresAt: new Date(Date.now() + fixtures.tokenLifetimeMs).toISOString(),
    phoneMask: mask(phone),
    twId: account.twId,
    userSubject: subject,
    versionUpdate: fixtures.versionUpdate,
    expCredit: fixtures.expCredit,
  };
}

function account(ctx, phone) {
  let record = ctx.state.accounts.get(phone);
  if (!record) {
    record = { twId: `TW${String(100000 + ctx.state.accounts.size + 1)}` };
    ctx.state.accounts.set(phone, record);
  }
  return record;
}

/** The entry of the request's bearer when it is a live access token, else null. */
export function liveAccess(ctx, headers) {
  const entry = ctx.state.accessTokens.get(bearerOf({ headers }));
  return entry && !entry.revoked ? entry : null;
}

/** Answers only for a live access token. */
export function withAccess(handler) {
  return (request, ctx, _unused, match) => {
    const entry = ctx.state.accessTokens.get(bearerOf(request));
    if (!entry || entry.revoked) return refuse(401, '认证已过期');
    return handler(request, ctx, entry, match);
  };
}

export function managerRoutes() {
  return [
    {
      method: 'POST',
      path: '/auth/captcha',
      handler: (request, ctx) => {
        if (!hasPayload(request.body)) return refuse(400, '缺少设备信息');
        let phone;
        try {
          phone = ctx.decrypt(String(request.body.phoneEnc ?? ''));
        } catch {
          return refuse(400, '手机号解密失败');
        }
        if (!PHONE.test(phone)) return refuse(400, '手机号格式不正确');
        const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
        ctx.state.codes.set(phone, code);
        ctx.state.issued.push({ phone, code });
        ctx.print(`[stand-in cloud] SMS code for ${mask(phone)}: ${code}`);
        return { status: 200, body: { success: true } };
      },
    },
    {
      method: 'POST',
      path: '/auth/login',
      handler: (request, ctx) => {
        if (!hasPayload(request.body)) return refuse(400, '缺少设备信息');
        let phone;
        try {
          phone = ctx.decrypt(String(request.body.phoneEnc ?? ''));
        } catch {
          return refuse(400, '手机号解密失败');
        }
        const expected = ctx.state.codes.get(phone);
        if (!expected || expected !== String(request.body.captcha ?? '')) return refuse(400, '验证码错误或已过期');
        ctx.state.codes.delete(phone);
        account(ctx, phone);
        const { access, refresh } = issue(ctx, phone, request.body.aiProvider ?? null);
        ctx.saveSignIns();
        return { status: 200, body: authAnswer(ctx, phone, access, refresh) };
      },
    },
    {
      method: 'POST',
      path: '/auth/refresh',
      handler: (request, ctx) => {
        if (!hasPayload(request.body)) return refuse(400, '缺少设备信息');
        const presented = bearerOf(request);
        const entry = ctx.state.refreshTokens.get(refreshKey(presented));
        if (!entry || entry.revoked) return refuse(401, '登录已失效，请重新登录');
        const { access, refresh } = issue(ctx, entry.phone, request.body.aiProvider ?? null);
        let kept = refresh;
        if (ctx.state.fixtures.rotateRefreshToken) {
          entry.revoked = true;
        } else {
          ctx.state.refreshTokens.delete(refreshKey(refresh));
          kept = presented;
        }
        ctx.saveSignIns();
        // A refresh for one of the linked accounts answers with that account.
        const named = ctx.state.fixtures.userSubjects.find((subject) => subject.userId === request.body.userId);
        return { status: 200, body: authAnswer(ctx, entry.phone, access, kept, named ?? signInSubject(ctx.state.fixtures)) };
      },
    },
    {
      method: 'POST',
      path: '/auth/logout',
      handler: (request, ctx) => {
        if (!hasPayload(request.body)) return refuse(400, '缺少设备信息');
        const entry = ctx.state.refreshTokens.get(refreshKey(bearerOf(request)));
        if (entry) entry.revoked = true;
        ctx.saveSignIns();
        return { status: 200, body: { success: true } };
      },
    },
    { method: 'GET', path: '/user-subjects', handler: withAccess((_r, ctx) => ({ status: 200, body: ctx.state.fixtures.userSubjects })) },
    { method: 'GET', path: '/credits/exp-credit', handler: withAccess((_r, ctx) => ({ status: 200, body: ctx.state.fixtures.credit })) },
    { method: 'GET', path: '/subscriptions/vantor', handler: withAccess((_r, ctx) => ({ status: 200, body: ctx.state.fixtures.plans })) },
    {
      method: 'GET',
      path: /^\/subscriptions\/vantors\/([^/]+)$/,
      handler: withAccess((_r, ctx, _e, match) => ({
        status: 200,
        body: ctx.state.fixtures.plansByPool[decodeURIComponent(match[1])] ?? ctx.state.fixtures.plans,
      })),
    },
    {
      method: 'GET',
      path: /^\/subscriptions\/free-usages\/([^/]+)$/,
      handler: withAccess((_r, ctx) => ({ status: 200, body: ctx.state.fixtures.freeUsage })),
    },
    {
      method: 'GET',
      path: '/subscriptions/ai-providers',
      handler: withAccess((_r, ctx) => ({ status: 200, body: ctx.state.fixtures.providers })),
    },
    {
      method: 'GET',
      path: '/version/changelog',
      handler: withAccess((_r, ctx) => ({ status: 200, body: { changelog: ctx.state.fixtures.changelog } })),
    },
    {
      // A pre-signed link: the signature in its query is what lets the download through.
      method: 'GET',
      path: '/public/link/pre-sign-url',
      handler: (request, ctx) => {
        if (!request.query?.os) return refuse(400, '缺少 os 参数');
        const name = encodeURIComponent(ctx.state.fixtures.updateFile.name);
        return { status: 200, text: `${ctx.url}/update-files/${name}?X-Signature=${opaque('sig')}` };
      },
    },
    {
      method: 'POST',
      path: '/public/log-upload/link',
      handler: (request, ctx) => {
        const name = encodeURIComponent(String(request.body?.fileName || 'upload.bin'));
        // Pre-signed like object storage: the query grants the write.
        return { status: 200, text: `${ctx.url}/__standin/uploads/${name}?X-Expires=900&X-Signature=${opaque('sig')}` };
      },
    },
    {
      // Query `question` and `contactInfo`; one multipart part `files` per screenshot.
      method: 'POST',
      path: '/feedback',
      handler: withAccess(async (request, ctx) => {
        const form = await formOf(request);
        const parts = form ? await describeForm(form) : [];
        ctx.state.feedback.push({ query: { ...request.query }, parts });
        return { status: 200, body: { success: true } };
      }),
    },
    ...remoteSiteRoutes(),
  ];
}
