import { member, type BackendContext, type HandlerTable } from './context';

export function logHandlers({ logs }: BackendContext): HandlerTable {
  return {
    'plugin:log|log': (body) => {
      logs.push({ level: Number(member(body, 'level')), message: String(member(body, 'message') ?? '') });
      return null;
    },
  };
}
