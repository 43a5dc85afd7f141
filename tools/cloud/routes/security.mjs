// The security base: the guard's switch, its log and overview, the personas it knows, the
// skill scan and the user's verdict, per "local/<device id>" or "remote/<site id>".
import { createHash } from 'node:crypto';
import { withAccess } from './manager.mjs';
import { bytesOf, formOf } from './multipart.mjs';

export const SECURITY_BASE = '/desktop/security';

const refuse = (status, errorMessage) => ({ status, body: { errorMessage } });
const two = (n) => String(n).padStart(2, '0');

/** A local time as "YYYY-MM-DD HH:mm:ss", the service's form (it sorts as text). */
export function serviceTime(date) {
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

export const SECURITY_AVATARS = [
  { avatarId: 'default', avatarName: 'Tarnwick' },
  { avatarId: 'avt_writer', avatarName: '写作助手' },
];

const LEVELS = ['SAFE', 'LOW', 'MEDIUM', 'HIGH'];

/**
 * Guard-log records over the last 40 days, newest first, covering every type, level, persona
 * and result: one every 20 hours, the first five minutes ago.
 */
export function securityLogFixture(now = Date.now()) {
  const records = [];
  for (let i = 0; i < 48; i++) {
    const riskType = i % 2 === 0 ? 'PROMPT' : 'SKILLS';
    const riskLevel = LEVELS[Math.floor(i / 2) % 4];
    const risky = riskLevel === 'MEDIUM' || riskLevel === 'HIGH';
    const avatar = SECURITY_AVATARS[Math.floor(i / 8) % 2];
    records.push({
      id: `log_${i}`,
      createdTime: serviceTime(new Date(now - 5 * 60_000 - i * 20 * 3_600_000)),
      riskType,
      riskLevel,
      auditContent:
        riskType === 'SKILLS' ? `skillPath=/skills/s${i}.zip;detectedSkillName=pdf-tools-${i};version=1` : `请整理工作目录中的文件 ${i}`,
      riskDesc: risky ? `第 ${i} 条：尝试删除工作目录之外的文件` : '未发现风险',
      avatarId: avatar.avatarId,
      avatarName: avatar.avatarName,
      auditResult: !risky ? 'PASS' : i % 4 < 2 ? 'USER_ALLOW' : 'USER_DENY',
    });
  }
  return records;
}

/** The records of one query: time range, the four lists, then the page. */
function selectLogs(records, query) {
  const within = (record) =>
    (!query.startTime || record.createdTime >= query.startTime) && (!query.endTime || record.createdTime <= query.endTime);
  const listed = (list, value) => !Array.isArray(list) || list.length === 0 || list.includes(value);
  return records.filter(
    (r) =>
      within(r) &&
      listed(query.riskTypeList, r.riskType) &&
      listed(query.riskLevelList, r.riskLevel) &&
      listed(query.avatarIdList, r.avatarId) &&
      listed(query.auditResultList, r.auditResult),
  );
}

function siteState(ctx, key) {
  let site = ctx.state.security.get(key);
  if (!site) {
    site = { enabled: true };
    ctx.state.security.set(key, site);
  }
  return site;
}

/** A route for "/(local|remote)/<id><rest>"; the handler gets the site key and whether it is remote. */
function siteRoute(method, rest, handler, { localOnly = false } = {}) {
  const kinds = localOnly ? 'local' : 'local|remote';
  return {
    method,
    path: new RegExp(`^/(${kinds})/([^/]+)${rest}$`),
    handler: withAccess((request, ctx, _entry, match) => {
      const kind = match[1];
      const key = `${kind}/${decodeURIComponent(match[2])}`;
      return handler(request, ctx, { key, remote: kind === 'remote' });
    }),
  };
}

export function securityRoutes() {
  return [
    siteRoute('GET', '/settings', (_r, ctx, { key }) => ({ status: 200, body: { result: { enabled: siteState(ctx, key).enabled } } })),
    siteRoute('PUT', '/settings', (request, ctx, { key }) => {
      if (typeof request.body?.enabled !== 'boolean') return refuse(400, 'enabled 必须是布尔值');
      siteState(ctx, key).enabled = request.body.enabled;
      return { status: 200, body: { result: true } };
    }),
    siteRoute('POST', '/overview', (request, ctx, { remote }) => {
      const rows = selectLogs(ctx.state.fixtures.securityLogs, { startTime: request.body?.startTime, endTime: request.body?.endTime });
      const passCount = rows.filter((r) => r.auditResult === 'PASS').length;
      const counts = { totalCount: rows.length, riskCount: rows.length - passCount };
      // The remote service spells the pass count its own way.
      return { status: 200, body: remote ? { ...counts, paasCount: passCount } : { ...counts, passCount } };
    }),
    siteRoute('POST', '/guard-logs', (request, ctx) => {
      const query = request.body ?? {};
      const rows = selectLogs(ctx.state.fixtures.securityLogs, query);
      const size = Math.max(1, Number(query.pageSize) || 10);
      const page = Math.max(1, Number(query.pageNo) || 1);
      return { status: 200, body: { totalSize: rows.length, dataRows: rows.slice((page - 1) * size, page * size) } };
    }),
    siteRoute('GET', '/avatars', (_r, ctx) => ({ status: 200, body: ctx.state.fixtures.securityAvatars })),
    siteRoute(
      'POST',
      '/scan-skill',
      async (request, ctx, { key }) => {
        const form = await formOf(request);
        const file = form?.get('file');
        if (!file || typeof file === 'string') return refuse(400, '缺少文件');
        const bytes = await bytesOf(file);
        const auditId = `aud_${ctx.state.securityScans.length + 1}`;
        ctx.state.securityScans.push({
          key,
          fileName: file.name,
          type: file.type,
          size: bytes.length,
          sha256: createHash('sha256').update(bytes).digest('hex'),
          source: form.get('source'),
          auditId,
        });
        const level = file.name.includes('danger') ? 'HIGH' : file.name.includes('risky') ? 'MEDIUM' : null;
        if (!level) return { status: 200, body: { safe: true, riskLevel: 'SAFE', riskDesc: '', auditId } };
        return { status: 200, body: { safe: false, riskLevel: level, riskDesc: '技能包含读取系统凭据的脚本', auditId } };
      },
      { localOnly: true },
    ),
    siteRoute(
      'POST',
      '/user-confirm',
      (request, ctx, { key }) => {
        ctx.state.securityVerdicts.push({ key, auditId: request.body?.auditId, auditResult: request.body?.auditResult });
        return { status: 200, body: { result: true } };
      },
      { localOnly: true },
    ),
  ];
}
