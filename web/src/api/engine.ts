import { shellCommands } from '../ipc/commands';

/** Engine start and the engine configuration fetch. */
export const engineApi = {
  startEngine: (): Promise<void> => shellCommands.start_engine(),
  fetchAndMergeRemoteConfig: (token: string, deviceId: string): Promise<void> =>
    shellCommands.fetch_and_merge_remote_config({ token, deviceId }),
};
