import { shellCommands } from '../ipc/commands';
import type { AppConfig } from './types';

/** The configuration commands; the configuration store is their caller. */
export const configApi = {
  getConfig: (): Promise<AppConfig> => shellCommands.get_config(),
  updateConfig: (config: AppConfig): Promise<void> => shellCommands.update_config({ config }),
  initDeviceId: (): Promise<string> => shellCommands.init_device_id(),
  verifyDeviceId: (): Promise<boolean> => shellCommands.verify_device_id(),
};
