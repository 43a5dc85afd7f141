import { afterAll, beforeAll, it } from 'vitest';
import { bindingsScript, startShell, type Shell } from './support';
let shell: Shell;
beforeAll(async () => {
  shell = await startShell({});
  await shell.waitFor('document.querySelector("[data-boot-step], #app-frame")', 'mount');
  await shell.driver.executeSync(bindingsScript());
  await shell.driver.setTimeouts({ script: 600_000 });
}, 120_000);
afterAll(async () => { await shell?.stop(); });
it('probe', async () => {
  const out = await shell.driver.value(`
    const { invoke, byteList } = window.__ipcUnderTest;
    const bytes = new Uint8Array(100 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
    const res = [];
    for (let k = 0; k < 3; k++) {
      const t = performance.now();
      await invoke('write_temp_file', { fileName: 'p.bin', content: byteList(bytes) });
      res.push("total " + (performance.now() - t).toFixed(0) + " start " + (performance.timeOrigin + t).toFixed(0));
    }
    return res;`);
  console.log(JSON.stringify(out));
  console.log(shell.output().split('\n').filter((l) => l.includes('PROBE')).join('\n'));
}, 600_000);
