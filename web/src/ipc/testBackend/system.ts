import type { BackendContext, BackendHandler } from './context';

export function systemHandlers({ state }: BackendContext): Record<string, BackendHandler> {
  return {
    get_system_info: () => ({ ...state.systemInfo }),
    show_in_folder: () => null,
    force_exit_app: () => null,
    'plugin:app|version': () => state.version,
  };
}
