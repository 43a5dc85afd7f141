// The shell's loopback relay for remote browser pages.
import { shellCommands } from '../ipc/commands';

/** Starts the relay (or points the running one at new values) and answers its base URL. */
export const startVncProxy = (targetOrigin: string, token: string, deviceId: string): Promise<string> =>
  shellCommands.start_vnc_proxy({ targetOrigin, token, deviceId });

/** Gives the running relay a new access token; rejects when none runs. */
export const updateVncProxyToken = (token: string): Promise<void> => shellCommands.update_vnc_proxy_token({ token });

/** Stops the relay; never fails. */
export const stopVncProxy = (): Promise<void> => shellCommands.stop_vnc_proxy();
