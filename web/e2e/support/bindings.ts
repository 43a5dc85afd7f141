// The page bindings of src/ipc as one script, for tests that call them in the real
// shell exactly as the front end does. Running the script sets `window.__ipcUnderTest`.
import { buildSync } from 'esbuild';
import { resolve } from 'node:path';

const srcDir = resolve(import.meta.dirname, '..', '..', 'src');
let cached: string | undefined;

/** A script that puts every export of src/ipc on `window.__ipcUnderTest`. */
export function bindingsScript(): string {
  if (cached === undefined) {
    const result = buildSync({
      stdin: {
        contents: `import * as ipc from './ipc/index'; window.__ipcUnderTest = ipc;`,
        resolveDir: srcDir,
        loader: 'ts',
      },
      bundle: true,
      format: 'iife',
      target: 'es2022',
      write: false,
    });
    cached = result.outputFiles[0]?.text ?? '';
  }
  return cached;
}
