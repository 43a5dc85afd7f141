import { invoke } from '../ipc';
import type { AppConfig } from './types';

/** The configuration commands; the configuration store is their caller. */
export const configApi = {
  getConfig: (): Promise<AppConfig> => invoke<AppConfig>('get_config'),
  updateConfig: (config: AppConfig): Promise<void> => invoke<void>('update_config', { config }),
  initDeviceId: (): Promise<string> => invoke<string>('init_device_id'),
  verifyDeviceId: (): Promise<boolean> => invoke<boolean>('verify_device_id'),
};
