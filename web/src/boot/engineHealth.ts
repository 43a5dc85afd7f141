// Waits until the local engine answers its health route.
import { diagnosticsApi } from '../api/diagnostics';
import { pageFetch } from '../api/pageFacilities';
import { getServerUrl } from '../api/serverUrl';
import { safeSetTimeout } from '../utils/timers';

export const HEALTH_ATTEMPTS = 30;
export const HEALTH_ATTEMPT_TIMEOUT = 2000;
export const HEALTH_PAUSE = 200;

const timedOut = Symbol('timed out');

async function attempt(url: string): Promise<boolean> {
  const answer = (async () => {
    try {
      const response = await pageFetch(url, { method: 'GET' });
      if (!response.ok) {
        // Read it anyway so the shell can let the request go.
        void response.text().catch(() => undefined);
        return false;
      }
      const body = (await response.json()) as { healthy?: unknown } | null;
      return Boolean(body && typeof body === 'object' && body.healthy);
    } catch {
      return false;
    }
  })();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<typeof timedOut>((resolve) => {
    timer = safeSetTimeout(() => resolve(timedOut), HEALTH_ATTEMPT_TIMEOUT);
  });
  // The losing request is left to finish on its own; its answer is ignored.
  const winner = await Promise.race([answer, timeout]);
  clearTimeout(timer);
  return winner === true;
}

/** Resolves once the engine reports healthy; after 30 failed attempts records the failure and rejects. */
export async function waitForEngineHealth(): Promise<void> {
  const url = `${await getServerUrl()}/global/health`;
  for (let i = 1; i <= HEALTH_ATTEMPTS; i++) {
    if (await attempt(url)) return;
    if (i < HEALTH_ATTEMPTS) await new Promise<void>((resolve) => safeSetTimeout(resolve, HEALTH_PAUSE));
  }
  try {
    await diagnosticsApi.markStartupFailure('engine_start_failed', 'engine health check 超时');
  } catch (error) {
    console.error('诊断报告失败: engine_start_failed', error);
  }
  throw new Error('本地引擎服务启动超时，请重试');
}
