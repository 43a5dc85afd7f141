// The page side of the test back end: the shell's own bindings (src/ipc/bridge.ts), both halves
// in the page's one world, posting their call texts to Node through the binding `__tarnwickBackend`.
import { buildSync } from 'esbuild';
import { resolve } from 'node:path';

let bundle: string | undefined;

/** An init script that installs the bindings, posting with `secret`, before any page script runs. */
export function bridgeScript(secret: string): string {
  bundle ??=
    buildSync({
      entryPoints: [resolve(import.meta.dirname, '..', '..', '..', 'src', 'ipc', 'bridge.ts')],
      bundle: true,
      format: 'iife',
      globalName: 'TarnwickBridge',
      target: 'es2020',
      write: false,
    }).outputFiles[0]?.text ?? '';
  return `(function () {
// Frames get no bindings, as in the shell.
if (window !== window.top) return;
${bundle}
const post = window.__tarnwickBackend;
TarnwickBridge.installNativeHalf(${JSON.stringify(secret)}, (text) => post(text));
TarnwickBridge.installPageHalf('main');
})();`;
}
