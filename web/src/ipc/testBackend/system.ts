import { join } from 'node:path';
import type { BackendContext, HandlerTable } from './context';

/** Folder name of the application data folder, as the shell names it below the roaming folder. */
export const APP_IDENTIFIER = 'com.velbra.tarnwick-desktop';

export function systemHandlers({ state }: BackendContext): HandlerTable {
  return {
    get_system_info: () => ({ ...state.systemInfo }),
    show_in_folder: () => null,
    force_exit_app: () => null,
    'plugin:app|version': () => state.version,
    // Inside the file root, so the page can read and write its files there; the folder itself may not exist yet.
    get_app_data_dir: () => {
      if (state.fsRoot === null) throw '无法获取应用数据目录: no file root in this test';
      return join(state.fsRoot, APP_IDENTIFIER);
    },
  };
}
