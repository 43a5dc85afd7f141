// The desktop clipboard: a text, an image (a PNG data URL) or a list of files,
// one of them at a time, kept on the back end's state so tests stage and read it.
import { member, type BackendContext, type HandlerTable } from './context';

export function clipboardHandlers({ state }: BackendContext): HandlerTable {
  const clip = state.clipboard;
  return {
    'plugin:clipboard|read_text': () => clip.text,
    'plugin:clipboard|write_text': (body) => {
      const text = member(body, 'text');
      if (typeof text !== 'string') throw 'invalid args `text` for command `write_text`';
      clip.text = text;
      clip.image = null;
      clip.files = [];
      return null;
    },
    'plugin:clipboard|has_image': () => clip.image !== null,
    'plugin:clipboard|read_image_base64': () => clip.image,
    'plugin:clipboard|has_files': () => clip.files.length > 0,
    'plugin:clipboard|read_files': () => [...clip.files],
  };
}
