import { app, invoke } from '../ipc';

/** Application-level commands. */
export const appApi = {
  forceExitApp: (): Promise<void> => invoke<void>('force_exit_app'),
  getVersion: (): Promise<string> => app.getVersion(),
};
