// The computer-use companion: started by the shell, then asked directly from
// the page. The two checks use the web view's own fetch: the companion admits
// the app's origin, and the answers never leave the machine.
import { shellCommands } from '../ipc/commands';

/** What the companion reports about the permissions it needs. */
export interface PermissionReport {
  platform: string;
  accessibility: boolean;
  screen_recording: boolean;
  messages: string[];
}

const companionUrl = (port: number, path: string): string => `http://127.0.0.1:${port}${path}`;

export const pellkinApi = {
  /** Starts the companion (or finds it running) and answers its port. */
  start(): Promise<number> {
    return shellCommands.start_pellkin();
  },
  /** True for a 2xx answer of /health; false for any other answer, any error or an abort through `signal`. */
  async checkHealth(port: number, signal?: AbortSignal): Promise<boolean> {
    try {
      const answer = await fetch(companionUrl(port, '/health'), { signal });
      void answer.body?.cancel().catch(() => undefined);
      return answer.status >= 200 && answer.status <= 299;
    } catch {
      return false;
    }
  },
  /** The JSON body of a 2xx answer of /api/permissions; null otherwise and on any error. */
  async checkPermissions(port: number): Promise<PermissionReport | null> {
    try {
      const answer = await fetch(companionUrl(port, '/api/permissions'));
      if (answer.status < 200 || answer.status > 299) {
        void answer.body?.cancel().catch(() => undefined);
        return null;
      }
      return (await answer.json()) as PermissionReport;
    } catch {
      return null;
    }
  },
};
