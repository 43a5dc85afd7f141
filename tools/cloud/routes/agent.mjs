// The agent service base: uploads to a remote site, and its workspace files, one folder per
// site id under the stand-in's temporary space (see `siteFolder`).
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve, sep } from 'node:path';
import { withAccess } from './manager.mjs';
import { formOf } from './multipart.mjs';

export const AGENT_BASE = '/desktop/agent';

const refuse = (status, errorMessage) => ({ status, body: { errorMessage } });

const missing = (errorMessage) => ({ status: 404, body: { errorMessage } });

/** The workspace folder of site `sid`: "workspace" in the folder of the site's engine (made when first asked for). */
export function siteFolder(ctx, sid) {
  const folder = join(ctx.filesRoot, encodeURIComponent(String(sid)), 'workspace');
  mkdirSync(folder, { recursive: true });
  return folder;
}

/**
 * Where `path` of site `sid` lies on disk: "" and "/" are the workspace's top, and
 * "/a/b" and "a/b" name the same entry. Null for a path that would leave the folder.
 */
export function sitePath(ctx, sid, path) {
  const folder = siteFolder(ctx, sid);
  const target = resolve(folder, `.${sep}${String(path ?? '').replace(/^[/\\]+/, '')}`);
  return target === folder || target.startsWith(folder + sep) ? target : null;
}

export function agentRoutes() {
  return [
    {
      // Multipart `sid`, `file` and `overwrite`; the bytes are kept per site and file name.
      method: 'POST',
      path: '/files/upload',
      handler: withAccess(async (request, ctx) => {
        const form = await formOf(request);
        if (!form) return refuse(400, '请求不是 multipart/form-data');
        const sid = form.get('sid');
        const file = form.get('file');
        if (typeof sid !== 'string' || sid === '') return refuse(400, '缺少 sid');
        if (!file || typeof file === 'string' || !file.name) return refuse(400, '缺少文件');
        const overwrite = form.get('overwrite') === 'true';
        const key = `${sid}/${file.name}`;
        if (ctx.state.agentFiles.has(key) && !overwrite) return refuse(409, '文件已存在');
        const bytes = new Uint8Array(await file.arrayBuffer());
        ctx.state.agentFiles.set(key, { sid, name: file.name, overwrite, type: file.type, bytes });
        return { status: 200, body: { status: 'success', save_path: `/workspace/${file.name}` } };
      }),
    },
    {
      method: 'GET',
      path: '/files/list',
      handler: withAccess((request, ctx) => {
        const path = request.query.path ?? '';
        const folder = sitePath(ctx, request.query.sid ?? '', path);
        if (!folder || !existsSync(folder) || !statSync(folder).isDirectory()) return missing(`目录不存在: ${path}`);
        const files = readdirSync(folder, { withFileTypes: true }).map((entry) => ({
          name: entry.name,
          is_file: entry.isFile(),
          size: entry.isFile() ? statSync(join(folder, entry.name)).size : 0,
        }));
        return { status: 200, body: { files } };
      }),
    },
    {
      method: 'GET',
      path: '/files/download',
      handler: withAccess((request, ctx) => {
        const file = request.query.file ?? '';
        const target = sitePath(ctx, request.query.sid ?? '', file);
        if (!target || !existsSync(target) || !statSync(target).isFile()) return missing(`文件不存在: ${file}`);
        return { status: 200, bytes: readFileSync(target) };
      }),
    },
  ];
}
