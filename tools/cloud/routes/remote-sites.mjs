// The manager service's remote sites and beta qualifications. A user may hold
// one site, and creating it needs a qualification. A new site starts its
// runtime and turns "READY" after `remoteReadyAfterMs` (null holds it).
import { withAccess } from './manager.mjs';

/** Base of the sites' engines; a site's API URL is this + "/" + its id. */
export const REMOTE_BASE = '/desktop/remote';

const refuse = (status, errorMessage) => ({ status, body: { errorMessage } });

/** The sites of the access token's account, made on first use. */
function sitesOf(ctx, entry) {
  let sites = ctx.state.remoteSites.get(entry.phone);
  if (!sites) {
    sites = [];
    ctx.state.remoteSites.set(entry.phone, sites);
  }
  return sites;
}

/** Site records of every account, for the engine branch and the control. */
export function findSite(ctx, remoteId) {
  for (const sites of ctx.state.remoteSites.values()) {
    const site = sites.find((s) => s.remoteId === remoteId);
    if (site) return site;
  }
  return null;
}

/** Arms a status change after `ms` (none for null); reset forgets every armed change. */
function later(ctx, ms, change) {
  if (ms === null || ms === undefined) return;
  const timer = setTimeout(change, ms);
  timer.unref?.();
  ctx.state.timers.push(timer);
}

const withSite = (handler) =>
  withAccess((request, ctx, entry, match) => {
    const site = sitesOf(ctx, entry).find((s) => s.remoteId === decodeURIComponent(match[1]));
    if (!site) return refuse(404, '远端站点不存在');
    return handler(request, ctx, site, entry);
  });

const PAUSE_STEP_MS = 300;

/** The name a create or rename sends, or null when it is not 1 to 20 characters. */
const nameIn = (body) => {
  const name = typeof body?.remoteName === 'string' ? body.remoteName : '';
  return name === '' || [...name].length > 20 ? null : name;
};

export function remoteSiteRoutes() {
  return [
    {
      method: 'GET',
      path: '/remotes',
      handler: withAccess((_r, ctx, entry) => ({ status: 200, body: sitesOf(ctx, entry) })),
    },
    {
      method: 'POST',
      path: '/remotes',
      handler: withAccess((request, ctx, entry) => {
        const name = nameIn(request.body);
        if (name === null) return refuse(400, '站点名称须为1到20个字符');
        if (!ctx.state.fixtures.remoteQualified) return refuse(403, '暂无内测资格');
        const sites = sitesOf(ctx, entry);
        if (sites.length >= 1) return refuse(400, '内测期间仅支持创建1个远端站点');
        ctx.state.nextSite += 1;
        const remoteId = `rs-${ctx.state.nextSite}`;
        const site = {
          remoteId,
          remoteName: name,
          status: 'STARTING_RUNTIME',
          remoteSiteVersion: null,
          userExposeUrls: { api: { url: `${ctx.url}${REMOTE_BASE}/${remoteId}` } },
        };
        sites.push(site);
        later(ctx, ctx.state.fixtures.remoteReadyAfterMs, () => {
          if (site.status === 'STARTING_RUNTIME') site.status = 'READY';
        });
        return { status: 200, body: site };
      }),
    },
    {
      method: 'PUT',
      path: /^\/remotes\/([^/]+)\/rename$/,
      handler: withSite((request, _ctx, site) => {
        const name = nameIn(request.body);
        if (name === null) return refuse(400, '站点名称须为1到20个字符');
        site.remoteName = name;
        return { status: 200, body: site };
      }),
    },
    {
      method: 'PUT',
      path: /^\/remotes\/([^/]+)\/pause$/,
      handler: withSite((_r, ctx, site) => {
        if (site.status !== 'READY') return refuse(400, '站点当前状态无法暂停');
        site.status = 'PAUSING';
        later(ctx, PAUSE_STEP_MS, () => {
          if (site.status === 'PAUSING') site.status = 'PAUSED';
        });
        return { status: 200, body: null };
      }),
    },
    {
      method: 'PUT',
      path: /^\/remotes\/([^/]+)\/resume$/,
      handler: withSite((_r, _ctx, site) => {
        if (site.status !== 'PAUSED') return refuse(400, '站点当前状态无法恢复');
        site.status = 'READY';
        return { status: 200, body: null };
      }),
    },
    {
      method: 'DELETE',
      path: /^\/remotes\/([^/]+)$/,
      handler: withSite((_r, ctx, site, entry) => {
        const sites = sitesOf(ctx, entry);
        sites.splice(sites.indexOf(site), 1);
        ctx.siteEngines.stop(site.remoteId);
        return { status: 200, body: null };
      }),
    },
    {
      method: 'GET',
      path: '/remote-qualifications/quota-remaining',
      handler: withAccess((_r, ctx) => ({ status: 200, body: ctx.state.fixtures.remoteQuota })),
    },
    {
      method: 'GET',
      path: '/remote-qualifications/check',
      handler: withAccess((_r, ctx) => ({ status: 200, body: { result: ctx.state.fixtures.remoteQualified === true } })),
    },
    {
      method: 'POST',
      path: '/remote-qualifications/apply',
      handler: withAccess((_r, ctx) => {
        const { fixtures } = ctx.state;
        if (fixtures.remoteQuota.startsIn > 0) return refuse(400, '今日活动暂未开始');
        if (fixtures.remoteQuota.remainingQuota <= 0) return refuse(400, '今日内测资格已领完');
        fixtures.remoteQuota = { ...fixtures.remoteQuota, remainingQuota: fixtures.remoteQuota.remainingQuota - 1 };
        fixtures.remoteQualified = true;
        return { status: 200, body: null };
      }),
    },
  ];
}
