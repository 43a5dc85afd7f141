// The credentials the local engine's signed routes take: the signed-in token, else
// the one stored with the configuration, and this device's id.
import type { EngineCredentials } from '../api/security';
import { useAuthStore } from '../stores/auth';
import { useConfigStore } from '../stores/config';

export function engineCredentials(): EngineCredentials {
  const config = useConfigStore();
  return { token: useAuthStore().token || config.config?.token, deviceId: config.deviceId };
}
