// The relay commands: the calls are recorded with every other call; a start
// answers the base URL the test names, as the shell answers its relay's address.
import { member, type BackendContext, type HandlerTable } from './context';

export function relayHandlers({ state }: BackendContext): HandlerTable {
  return {
    start_vnc_proxy: (body) => {
      for (const name of ['targetOrigin', 'token', 'deviceId']) {
        if (typeof member(body, name) !== 'string') throw `invalid args \`${name}\` for command \`start_vnc_proxy\``;
      }
      if (state.relayBaseUrl === null) throw '无法绑定代理端口: no relay base URL in this test';
      state.relayRunning = true;
      return state.relayBaseUrl;
    },
    update_vnc_proxy_token: (body) => {
      if (typeof member(body, 'token') !== 'string') throw 'invalid args `token` for command `update_vnc_proxy_token`';
      if (!state.relayRunning) throw '代理未运行';
      return null;
    },
    stop_vnc_proxy: () => {
      state.relayRunning = false;
      return null;
    },
  };
}
