// The whole-application harness itself: what `startApp` starts, `stop()` ends, also when the
// start fails half-way.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { relayProgram } from '../test-support/relayPrograms';
import { childrenOf, groupMembers, isAlive, pidsOfBinary } from './support';
import { startApp, until } from './support/app';

const relayOrigin = relayProgram('relay_origin');

describe('startApp', () => {
  it('starts the cloud, the engine, the companion and the peers, and stop() leaves no process', async () => {
    const app = await startApp({ relayOrigin: true });
    let stopped = false;
    try {
      const engine = await until(() => app.engineRecord(), 'the engine the boot starts');
      const companionPort = await app.shell.driver.value<number>(`return await window.__TARNWICK_IPC__.invoke('start_pellkin', {});`);
      const companion = join(app.shell.binary, '..', 'binaries', 'pellkin', 'pellkin');
      const [companionPid] = await until(() => {
        const found = pidsOfBinary(companion);
        return found.length > 0 ? found : undefined;
      }, 'the companion process');
      // The real companion answers on its port.
      const health = await until(async () => {
        try {
          return (await fetch(`http://127.0.0.1:${companionPort}/health`)).status;
        } catch {
          return undefined;
        }
      }, "the companion's health");
      expect(health).toBe(200);
      expect(app.origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      expect((await fetch(`${app.origin}/echo`)).status).toBe(200);
      const helpers = app.helperPids();
      expect(helpers).toHaveLength(3); // bus, notification owner, relay origin
      expect(helpers.every(isAlive)).toBe(true);

      const shellPid = app.shell.pid;
      const home = app.home.root;
      await app.stop();
      stopped = true;
      expect(isAlive(shellPid)).toBe(false);
      expect(groupMembers(engine.pgid)).toEqual([]);
      expect(groupMembers(companionPid!)).toEqual([]);
      expect(helpers.filter(isAlive)).toEqual([]);
      expect(existsSync(home)).toBe(false);
    } finally {
      if (!stopped) await app.stop();
    }
  });

  it('fails a start without the companion and leaves nothing running', async () => {
    const mine = (): number[] => childrenOf(process.pid);
    const before = new Set(mine());
    await expect(startApp({ relayOrigin: true, companion: '/nonexistent/pellkin' })).rejects.toThrow(
      /companion program is missing at \/nonexistent\/pellkin/,
    );
    // The bus, its notification owner, the origin and the driver started before the failing step are gone again.
    await until(() => mine().every((pid) => before.has(pid) || !isAlive(pid)), 'the processes of the failed start to end');
    expect(pidsOfBinary(relayOrigin).filter((pid) => !before.has(pid))).toEqual([]);
  });
});
