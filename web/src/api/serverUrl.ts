// The engine's base URL, asked of the shell once per page life. The engine API
// client uses the same cached value.
import { shellCommands } from '../ipc/commands';

let cached: string | null = null;

/** The server URL; rejects with "Server not ready" while the shell knows none (not remembered). */
export async function getServerUrl(): Promise<string> {
  if (cached !== null) return cached;
  const url = await shellCommands.get_server_url();
  if (url === null || url === undefined || url === '') throw new Error('Server not ready');
  cached = url;
  return url;
}

/** Forgets the cached URL; for tests that simulate a fresh page. */
export function forgetServerUrl(): void {
  cached = null;
}
