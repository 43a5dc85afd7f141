// Opening URLs in the desktop's default handler, and the page script that sends
// external links there instead of navigating the window away from the app.
import { facilityCommands } from './commands';

// The opener's scope: the shell refuses anything else.
const openableSchemes = new Set(['mailto:', 'tel:', 'http:', 'https:']);

/** Opens `url` in the desktop's default handler (mailto:, tel:, http: and https: only). */
export function openUrl(url: string): Promise<void> {
  return facilityCommands.opener.open_url({ url });
}

/** The absolute URL that leaves the app and may be handed to the default handler, or null. */
function externalTarget(href: string, base: Location): string | null {
  let url: URL;
  try {
    url = new URL(href, base.href);
  } catch {
    return null;
  }
  if (!openableSchemes.has(url.protocol)) return null;
  if (url.protocol === base.protocol && url.host === base.host) return null;
  return url.href;
}

function logFailure(error: unknown): void {
  console.warn('[opener] 打开链接失败:', error);
}

/**
 * Routes clicks on links that lead outside the app, and `window.open` calls to
 * such URLs, to the default handler; the window itself never navigates and no
 * second view opens. Links whose click the page already handled are left alone.
 * A failed open goes to `onFailure` (the page tells the user; by default it is logged).
 * Returns the function that undoes it.
 */
export function installExternalLinkRouting(target: Window = window, onFailure: (error: unknown) => void = logFailure): () => void {
  const onClick = (event: MouseEvent): void => {
    if (event.defaultPrevented || event.button !== 0) return;
    const start = event.target;
    if (!(start instanceof Element)) return;
    const link = start.closest('a[href], area[href]');
    if (!(link instanceof HTMLAnchorElement) && !(link instanceof HTMLAreaElement)) return;
    const url = externalTarget(link.href, target.location);
    if (url === null) return;
    event.preventDefault();
    openUrl(url).catch(onFailure);
  };

  const originalOpen = target.open;
  const routedOpen = function (this: Window, url?: string | URL, ...rest: [string?, string?]): Window | null {
    const external = url === undefined ? null : externalTarget(String(url), target.location);
    if (external === null) return originalOpen.call(target, url, ...rest);
    openUrl(external).catch(onFailure);
    return null;
  };

  target.document.addEventListener('click', onClick);
  target.open = routedOpen;
  return () => {
    target.document.removeEventListener('click', onClick);
    if (target.open === routedOpen) target.open = originalOpen;
  };
}
