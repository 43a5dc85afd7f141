import { invoke } from '../ipc';

/** Engine start and the engine configuration fetch. */
export const engineApi = {
  startEngine: (): Promise<void> => invoke<void>('start_engine'),
  fetchAndMergeRemoteConfig: (token: string, deviceId: string): Promise<void> =>
    invoke<void>('fetch_and_merge_remote_config', { token, deviceId }),
};
