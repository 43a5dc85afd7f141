import { invoke } from '../ipc';
import type { SystemInfo } from './types';

/** System information and folder reveal. */
export const systemApi = {
  getSystemInfo: (): Promise<SystemInfo> => invoke<SystemInfo>('get_system_info'),
  showInFolder: (path: string): Promise<void> => invoke<void>('show_in_folder', { path }),
  /** The application data folder, as the shell writes it (its own separators, maybe a trailing one). */
  getAppDataDir: (): Promise<string> => invoke<string>('get_app_data_dir'),
};
