// Values that must never reach a log line: the console is forwarded to the
// shell's log file and from there into the diagnostics archive.

const secretKeys = new Set(
  [
    'token',
    'accessToken',
    'refreshToken',
    'captcha',
    'password',
    'secret',
    'appSecret',
    'apiKey',
    'authorization',
    'cookie',
    'set-cookie',
  ].map((key) => key.toLowerCase()),
);

/** Whether a key names a secret (case ignored). */
export function isSecretKey(key: string): boolean {
  return secretKeys.has(key.toLowerCase());
}

// A link whose query or fragment may be its credential (a pre-signed upload address).
const SIGNED_LINK = /^https?:\/\/[^\s]*[?#]/i;

/** A text that is an http(s) link with a query or fragment, cut to its origin and path; any other as it is. */
function redactLink(text: string): string {
  const trimmed = text.trim();
  return SIGNED_LINK.test(trimmed) ? linkForLog(trimmed) : text;
}

/**
 * A copy of `value` with the values of secret-named keys replaced by "***" and links cut
 * to their origin and path, at any depth.
 */
export function redactSecrets<T>(value: T): T {
  const walk = (item: unknown, seen: WeakSet<object>): unknown => {
    if (typeof item === 'string') return redactLink(item);
    if (item === null || typeof item !== 'object') return item;
    if (seen.has(item)) return '[circular]';
    seen.add(item);
    if (Array.isArray(item)) return item.map((entry) => walk(entry, seen));
    const out: Record<string, unknown> = {};
    for (const [key, entry] of Object.entries(item as Record<string, unknown>)) {
      out[key] = isSecretKey(key) ? '***' : walk(entry, seen);
    }
    return out;
  };
  return walk(value, new WeakSet()) as T;
}

/** A JSON text with its secret-named values replaced and its links cut; a text that is not JSON only has a link cut. */
export function redactJsonText(text: string): string {
  try {
    return JSON.stringify(redactSecrets(JSON.parse(text) as unknown));
  } catch {
    return redactLink(text);
  }
}

/** Only the origin and path of a link: the query of a pre-signed link is its credential. */
export function linkForLog(link: string): string {
  const cut = link.search(/[?#]/);
  return cut < 0 ? link : link.slice(0, cut);
}
