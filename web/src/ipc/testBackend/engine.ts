import type { BackendContext, BackendHandler } from './context';

export function engineHandlers({ state }: BackendContext): Record<string, BackendHandler> {
  return {
    fetch_and_merge_remote_config: () => null,
    start_engine: () => null,
    get_server_url: () => state.serverUrl,
  };
}
