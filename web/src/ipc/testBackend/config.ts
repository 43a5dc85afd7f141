import type { AppConfig } from '../../api/types';

// Values cross the bridge as JSON, as they do in the shell.
const viaJson = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
import { defaultAppConfig, member, type BackendContext, type HandlerTable } from './context';

export function configHandlers({ state }: BackendContext): HandlerTable {
  const record = (): AppConfig => {
    state.config ??= defaultAppConfig();
    return state.config;
  };
  return {
    get_config: () => viaJson(record()),
    update_config: (body) => {
      const next = member(body, 'config');
      if (next === null || typeof next !== 'object') throw 'invalid args `config` for command `update_config`';
      state.config = viaJson(next) as AppConfig;
      return null;
    },
    init_device_id: () => {
      record().deviceId = state.nextDeviceId;
      return state.nextDeviceId;
    },
    verify_device_id: () => true,
  };
}
