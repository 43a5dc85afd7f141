// The skills market below the manager base: categories, the market list with its filters,
// details, package addresses and the packages themselves (zips made here with zlib), install
// records, share uploads and confirmations, share codes in every state and the share records.
import { crc32, deflateRawSync } from 'node:zlib';
import { withAccess } from './manager.mjs';
import { serviceTime } from './security.mjs';

/** Where the packages are served, on the stand-in itself and outside every service base. */
export const SKILL_FILES = '/skill-files/';

const MARKET = '/skills-marketplace';
const refuse = (status, errorMessage) => ({ status, body: { errorMessage } });

export const SKILL_CATEGORIES = [
  { code: 'office', name: '办公效率' },
  { code: 'dev', name: '开发工具' },
  { code: 'data', name: '数据分析' },
  { code: 'writing', name: '写作创作' },
];

const pad3 = (n) => String(n).padStart(3, '0');

/**
 * `count` market rows, newest first: both sources (every third a user share), the four
 * categories in turn, `updatedTime` in seconds. A row may carry `skillMd` (its SKILL.md text)
 * and `files` (further files of its folder); neither goes out in the list.
 */
export function marketSkillsFixture(count = 120, now = Date.now()) {
  const rows = [];
  for (let i = 1; i <= count; i++) {
    rows.push({
      id: `mk_${pad3(i)}`,
      name: `market-skill-${pad3(i)}`,
      description: `第 ${i} 个市场技能：整理资料并生成摘要`,
      version: '1.0.0',
      author: i % 3 === 0 ? `分享者${i}` : 'Tarnwick 官方',
      source: i % 3 === 0 ? 'USER_SHARE' : 'OFFICIAL',
      category: SKILL_CATEGORIES[(i - 1) % SKILL_CATEGORIES.length].code,
      updatedTime: Math.floor(now / 1000) - i * 3600,
    });
  }
  return rows;
}

const inDays = (now, days) => serviceTime(new Date(now + days * 86_400_000));

/** One share code per state the dialogs tell apart; each names a market row's package. */
export function shareCodesFixture(now = Date.now()) {
  const states = ['UNAPPROVED', 'AI_APPROVAL', 'MANUAL_APPROVAL', 'APPROVED', 'ACTIVE', 'DISABLED', 'EXPIRED', 'REJECT'];
  return states.map((status, i) => ({
    code: `SC${status.replace('_', '')}`,
    status,
    skillId: `mk_${pad3(i + 1)}`,
    skillName: `market-skill-${pad3(i + 1)}`,
    author: `分享者${i + 1}`,
    version: '1.0.0',
    category: SKILL_CATEGORIES[i % SKILL_CATEGORIES.length].code,
    createdTime: inDays(now, -2),
    expireTime: status === 'EXPIRED' ? inDays(now, -1) : inDays(now, 28),
    installNum: i,
  }));
}

export function publicSharesFixture(now = Date.now()) {
  return ['AI_APPROVAL', 'APPROVED', 'REJECT'].map((approvalStatus, i) => ({
    name: `public-share-${i + 1}`,
    category: SKILL_CATEGORIES[i].code,
    author: '我',
    version: `1.0.${i}`,
    createdTime: inDays(now, -i - 1),
    approvalStatus,
  }));
}

const DEFAULT_SKILL_MD = (row) =>
  `---\nname: ${row.name}\ndescription: ${row.description ?? ''}\n---\n\n# ${row.name}\n\n${row.description ?? ''}\n`;

/** The SKILL.md text of a market row. */
export function skillMdOf(row) {
  return typeof row.skillMd === 'string' ? row.skillMd : DEFAULT_SKILL_MD(row);
}

// 1980-01-01, the first day a zip entry can carry.
const DOS_DATE = 0x21;

/** A zip of `files` ({path: text or bytes}), each entry deflated, with its central directory. */
export function zipOf(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [path, content] of Object.entries(files)) {
    const name = Buffer.from(path, 'utf8');
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8');
    const packed = deflateRawSync(data);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt16LE(8, 8); // deflate
    local.writeUInt32LE(DOS_DATE << 16, 10); // time, date
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(DOS_DATE << 16, 12);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, packed);
    centrals.push(central, name);
    offset += local.length + name.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** The package of a market row: its folder (named after the skill) with SKILL.md and its files. */
function packageOf(row) {
  const files = { [`${row.name}/SKILL.md`]: skillMdOf(row) };
  for (const [path, content] of Object.entries(row.files ?? {})) files[`${row.name}/${path}`] = content;
  return zipOf(files);
}

const rowById = (ctx, id) => ctx.state.fixtures.marketSkills.find((row) => row.id === id);
const listed = ({ skillMd: _md, files: _files, ...row }) => row;

/** Answers GET /skill-files/<id>.zip (or shared/<code>.zip for a private share's upload); null elsewhere. */
export function serveSkillFile(ctx, path) {
  if (!path.startsWith(SKILL_FILES)) return null;
  const rest = decodeURIComponent(path.slice(SKILL_FILES.length));
  const shared = /^shared\/(.+)\.zip$/.exec(rest);
  if (shared) {
    const bytes = ctx.state.sharedPackages.get(shared[1]);
    return bytes ? { status: 200, bytes } : refuse(404, 'no such package');
  }
  const match = /^(.+)\.zip$/.exec(rest);
  const row = match && rowById(ctx, match[1]);
  if (!row) return refuse(404, 'no such package');
  let cached = ctx.state.skillPackages.get(row.id);
  if (!cached || cached.row !== row) {
    cached = { row, bytes: packageOf(row) };
    ctx.state.skillPackages.set(row.id, cached);
  }
  return { status: 200, bytes: cached.bytes };
}

function pageOf(rows, body) {
  const size = Math.max(1, Number(body?.pageSize) || 10);
  const page = Math.max(1, Number(body?.pageNo) || 1);
  return { totalSize: rows.length, dataRows: rows.slice((page - 1) * size, page * size) };
}

const contains = (value, keyword) => String(value ?? '').toLowerCase().includes(keyword);

function codeRoute(method, rest, handler) {
  return {
    method,
    path: new RegExp(`^${MARKET}/([^/]+)${rest}$`),
    handler: withAccess((request, ctx, _entry, match) => handler(request, ctx, decodeURIComponent(match[1]))),
  };
}

const route = (method, path, handler) => ({ method, path: MARKET + path, handler: withAccess(handler) });

/** The share records of the private shares: one per known code. */
function privateRecords(ctx) {
  return ctx.state.fixtures.shareCodes.map((entry) => ({
    skillName: entry.skillName,
    category: entry.category,
    author: entry.author,
    version: entry.version,
    createdTime: entry.createdTime,
    status: entry.status,
    code: entry.code,
    installNum: entry.installNum,
  }));
}

export function skillsMarketRoutes() {
  return [
    route('GET', '/categories', (_r, ctx) => ({ status: 200, body: ctx.state.fixtures.skillCategories })),
    route('POST', '/list', (request, ctx) => {
      const body = request.body ?? {};
      const installedIds = new Set(Array.isArray(body.skillIds) ? body.skillIds : []);
      const keyword = typeof body.keyword === 'string' ? body.keyword.trim().toLowerCase() : '';
      const rows = ctx.state.fixtures.marketSkills
        .map((row) => ({ ...listed(row), installed: installedIds.has(row.id) }))
        .filter(
          (row) =>
            (!keyword || contains(row.name, keyword) || contains(row.description, keyword)) &&
            (body.category === undefined || row.category === body.category) &&
            (body.source === undefined || row.source === body.source) &&
            (typeof body.installed !== 'boolean' || row.installed === body.installed),
        );
      return { status: 200, body: pageOf(rows, body) };
    }),
    route('GET', '/detail', (request, ctx) => {
      const row = rowById(ctx, request.query.skillId);
      return row ? { status: 200, text: skillMdOf(row) } : refuse(404, '技能不存在');
    }),
    route('GET', '/download-url', (request, ctx) => {
      const row = rowById(ctx, request.query.skillId);
      if (!row) return refuse(404, '技能不存在');
      return { status: 200, text: `${ctx.url}${SKILL_FILES}${encodeURIComponent(row.id)}.zip` };
    }),
    route('POST', '/install-record', (request, ctx) => {
      if (!request.query.skillId) return refuse(400, '缺少 skillId');
      ctx.state.installRecords.push({ skillId: request.query.skillId, body: request.body });
      return { status: 200, body: { result: true } };
    }),
    route('POST', '/upload-url', (request, ctx) => {
      const fileName = request.body?.fileName;
      if (typeof fileName !== 'string' || !fileName) return refuse(400, '缺少 fileName');
      const signature = `X-Amz-Expires=600&X-Amz-Signature=${crc32(fileName + Date.now()).toString(16)}`;
      return { status: 200, text: `${ctx.url}/__standin/uploads/${encodeURIComponent(fileName)}?${signature}` };
    }),
    route('POST', '/confirm', (request, ctx) => {
      const body = request.body ?? {};
      if (typeof body.fileName !== 'string' || !ctx.state.uploads.has(body.fileName)) return refuse(400, '文件未上传');
      const now = Date.now();
      const createdTime = serviceTime(new Date(now));
      const name = body.fileName.replace(/\.zip$/i, '');
      if (body.shareType === 'PRIVATE') {
        const code = `SC${String(100000 + ctx.state.fixtures.shareCodes.length)}`;
        const expireTime = inDays(now, 30);
        ctx.state.sharedPackages.set(code, ctx.state.uploads.get(body.fileName));
        ctx.state.fixtures.shareCodes.unshift({
          code,
          status: 'MANUAL_APPROVAL',
          skillId: '',
          skillName: name,
          author: body.author,
          version: body.version,
          category: body.category,
          createdTime,
          expireTime,
          installNum: 0,
        });
        return { status: 200, body: { code, expireTime, createdTime } };
      }
      ctx.state.fixtures.publicShares.unshift({
        name,
        category: body.category,
        author: body.author,
        version: body.version,
        createdTime,
        approvalStatus: 'AI_APPROVAL',
      });
      return { status: 200, body: { createdTime } };
    }),
    codeRoute('GET', '/validate', (_r, ctx, code) => {
      const entry = ctx.state.fixtures.shareCodes.find((e) => e.code === code);
      return { status: 200, body: { codeStatus: entry ? entry.status : 'INVALID' } };
    }),
    codeRoute('GET', '/share-code', (_r, ctx, code) => {
      const entry = ctx.state.fixtures.shareCodes.find((e) => e.code === code);
      if (!entry) return refuse(404, '分享码不存在');
      const { skillId, skillName, author, status, expireTime, createdTime } = entry;
      return { status: 200, body: { skillId, skillName, author, code, status, expireTime, createdTime } };
    }),
    route('POST', '/install-by-code', (request, ctx) => {
      const entry = ctx.state.fixtures.shareCodes.find((e) => e.code === request.body?.code);
      if (!entry || entry.status !== 'ACTIVE') return refuse(400, '分享码无效或已失效');
      entry.installNum += 1;
      const file = ctx.state.sharedPackages.has(entry.code)
        ? `shared/${encodeURIComponent(entry.code)}`
        : encodeURIComponent(entry.skillId);
      return { status: 200, body: { downloadUrl: `${ctx.url}${SKILL_FILES}${file}.zip`, skillName: entry.skillName, author: entry.author } };
    }),
    route('POST', '/shares', (request, ctx) => {
      const keyword = String(request.body?.keyword ?? '').trim().toLowerCase();
      const rows = ctx.state.fixtures.publicShares.filter((row) => !keyword || contains(row.name, keyword));
      return { status: 200, body: pageOf(rows, request.body) };
    }),
    route('POST', '/share-records', (request, ctx) => {
      const keyword = String(request.body?.keyword ?? '').trim().toLowerCase();
      const rows = privateRecords(ctx).filter((row) => !keyword || contains(row.skillName, keyword));
      return { status: 200, body: pageOf(rows, request.body) };
    }),
  ];
}
