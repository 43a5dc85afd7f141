// The opener: URLs handed to the desktop's default handler are recorded in
// order; anything outside the shell's scope is refused with the shell's text.
import { member, type BackendContext, type HandlerTable } from './context';

const OPENABLE = /^(?:mailto|tel|https?):/i;

export function openerHandlers({ state }: BackendContext): HandlerTable {
  return {
    'plugin:opener|open_url': (body) => {
      const url = member(body, 'url');
      const text = typeof url === 'string' ? url : '';
      if (!OPENABLE.test(text)) throw `plugin:opener|open_url not allowed on window main: ${text} is outside its scope`;
      state.opened.push(text);
      return null;
    },
  };
}
