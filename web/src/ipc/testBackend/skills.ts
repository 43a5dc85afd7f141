// The skills commands, scripted per test through `state.skills`.
import { member, type BackendContext, type BackendHandler } from './context';

export function skillsHandlers({ state }: BackendContext): Record<string, BackendHandler> {
  return {
    pack_directory_to_zip: (body) => {
      const dirPath = member(body, 'dirPath');
      if (typeof dirPath !== 'string' || dirPath === '') throw 'dirPath is required';
      const packed = state.skills.packs[dirPath];
      if (packed === undefined) throw `目录不存在: ${dirPath}`;
      return packed;
    },
  };
}
