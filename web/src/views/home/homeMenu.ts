// Which rail entry a route belongs to, and where "设置" goes from there.

export type HomeMenu = 'talk' | 'skills' | 'schedule' | 'connect' | 'setting';

const FEATURE_PATHS: Record<string, HomeMenu> = { '/skills': 'skills', '/schedule': 'schedule', '/connect': 'connect' };

/** The active menu of a route path: "/setting…" first, then the three feature pages, else "talk". */
export function activeMenuOf(path: string): HomeMenu {
  if (path.startsWith('/setting')) return 'setting';
  return FEATURE_PATHS[path] ?? 'talk';
}

/** The settings route to open from `active`, carrying where to return; null when already there. */
export function settingsRoute(active: HomeMenu): { path: '/setting'; query: { from: string } } | null {
  return active === 'setting' ? null : { path: '/setting', query: { from: `/${active}` } };
}
