// Paths of a remote site's workspace as its file service names them: the
// agent's "/workspace" folder is the service's root.

const ROOT = '/workspace';

/**
 * The path shown to the remote file service. "/workspace" is removed only as a
 * whole leading segment ("/workspace2/x" is another folder and stays as it is);
 * the root itself becomes "/".
 */
export function toRemoteFilePath(path: string): string {
  if (path === ROOT || path === `${ROOT}/`) return '/';
  if (path.startsWith(`${ROOT}/`)) return path.slice(ROOT.length);
  return path;
}
