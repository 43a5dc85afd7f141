// What the web view's user agent says of the system it runs on.

/** Whether a user agent names macOS. */
export function isMacUserAgent(userAgent: string): boolean {
  return /macintosh|mac os x/i.test(userAgent);
}
