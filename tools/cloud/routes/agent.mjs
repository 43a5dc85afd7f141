// The agent service base: files of a remote site's workspace.
import { withAccess } from './manager.mjs';

export const AGENT_BASE = '/desktop/agent';

const refuse = (status, errorMessage) => ({ status, body: { errorMessage } });

/** The parts of a multipart body, or null when it is not one. */
async function formOf(request) {
  const type = String(request.headers['content-type'] ?? '');
  if (!type.toLowerCase().startsWith('multipart/form-data')) return null;
  try {
    return await new Response(request.raw, { headers: { 'content-type': type } }).formData();
  } catch {
    return null;
  }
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
  ];
}
