import { shellCommands } from '../ipc/commands';
import type { SystemInfo } from './types';

/** System information and folder reveal. */
export const systemApi = {
  getSystemInfo: (): Promise<SystemInfo> => shellCommands.get_system_info(),
  showInFolder: (path: string): Promise<void> => shellCommands.show_in_folder({ path }),
  /** The application data folder, as the shell writes it (its own separators, maybe a trailing one). */
  getAppDataDir: (): Promise<string> => shellCommands.get_app_data_dir(),
};
