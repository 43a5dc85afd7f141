import { app } from '../ipc';
import { shellCommands } from '../ipc/commands';

/** Application-level commands. */
export const appApi = {
  forceExitApp: (): Promise<void> => shellCommands.force_exit_app(),
  getVersion: (): Promise<string> => app.getVersion(),
};
