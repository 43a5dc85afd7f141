import type { BackendContext, HandlerTable } from './context';

export function engineHandlers({ state }: BackendContext): HandlerTable {
  return {
    fetch_and_merge_remote_config: () => null,
    start_engine: () => null,
    get_server_url: () => state.serverUrl,
  };
}
