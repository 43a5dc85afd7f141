import { member, type BackendContext, type BackendHandler } from './context';

export function logHandlers({ logs }: BackendContext): Record<string, BackendHandler> {
  return {
    'plugin:log|log': (body) => {
      logs.push({ level: Number(member(body, 'level')), message: String(member(body, 'message') ?? '') });
      return null;
    },
  };
}
