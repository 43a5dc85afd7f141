// Scheduled tasks in the real shell: a missed run offered once the conversation
// page is up, " 不再提示 " acknowledged with the engine the shell started, no
// dialog at the next start with the same home, and the schedule page's header
// moving the window.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { appFolders, dragWindowFrom, engineRequestsAt, findTopLevelWindow, makeTempHome, makeUntil, placeEngineStandin, signInInShell, startCloudOnBuildPort, startShell, PATIENCE, type Shell, type TempHome } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
const until = makeUntil(PATIENCE);
let cloud: StandInCloud;
let home: TempHome;
let shell: Shell | undefined;
let seed: string;

/** The shell's daily logs, oldest first, as one text: the page's console lines are written there. */
function shellLogs(): string {
  const { logDir } = appFolders(home);
  if (!existsSync(logDir)) return '';
  const days = readdirSync(logDir).filter((name) => /^Tarnwick_.*\.log$/.test(name)).sort();
  return days.map((name) => readFileSync(join(logDir, name), 'utf8')).join('');
}

const DIALOG = `document.querySelector('.missed-tasks-modal .mt-count') !== null && document.querySelector('.missed-tasks-modal .mt-count').offsetParent !== null`;

async function start(): Promise<Shell> {
  const started = await startShell({ home, env: { STANDIN_ENGINE_SCHEDULER_SEED: seed }, prepare: (_home, binDir) => placeEngineStandin(binDir) });
  await started.waitFor(`document.querySelector('.login-page') !== null || document.querySelector('.home-rail') !== null`, 'the first page', LONG);
  if (await started.driver.value<boolean>(`return document.querySelector('.login-page') !== null;`)) await signInInShell(started, cloud);
  await started.waitFor(`document.querySelector('.nlm-companion') !== null`, 'the conversation page', LONG);
  return started;
}

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  home = makeTempHome('tarnwick-schedule-e2e-');
  // The shell's default workspace: the check asks for the missed runs of that folder.
  const workspace = join(home.documents, 'Tarnwick');
  seed = join(home.root, 'scheduler.json');
  writeFileSync(
    seed,
    JSON.stringify([{ name: '错过的晨报', prompt: '整理晨报', schedule: '0 9 * * *', avatarId: 'default', directory: workspace, missed: true }]),
  );
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
  await home?.removeWhenIdle();
});

describe('scheduled tasks in the real shell', () => {
  it('offers the missed run once the conversation page is up, and " 不再提示 " acknowledges it', async () => {
    shell = await start();
    await shell.waitFor(DIALOG, 'the missed-tasks dialog', LONG);
    expect(await shell.driver.value<string>(`return document.querySelector('.missed-tasks-modal .mt-name').textContent.trim();`)).toBe('错过的晨报');
    await shell.driver.executeSync(`document.querySelector('.missed-tasks-modal .mt-no-remind').click(); return null;`);
    await shell.waitFor(`!(${DIALOG})`, 'the dialog to close', LONG);
    const stored = await until(() => {
      const records = JSON.parse(readFileSync(seed, 'utf8')) as Array<{ missed?: boolean }>;
      return records.every((record) => !record.missed) ? records : undefined;
    }, 'the acknowledgement');
    expect(stored).toHaveLength(1);
  });

  it('moves the window when the schedule page header is pressed and dragged', async () => {
    const active = shell!;
    await active.driver.executeSync(`[...document.querySelectorAll('.rail-entry')].find((e) => e.textContent.includes('任务')).click(); return null;`);
    await active.waitFor(`document.querySelector('.schedule-header') !== null`, 'the schedule page', LONG);
    const id = findTopLevelWindow(active.pid, 'Tarnwick');
    if (!id) throw new Error('the main window was not found');
    // A point of the header's line, right of its texts.
    const box = await active.driver.value<{ left: number; top: number; width: number }>(
      `const r = document.querySelector('.schedule-header').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width };`,
    );
    const { from: begin, to: moved } = await dragWindowFrom(id, Math.round(box.left + box.width - 40), Math.round(box.top + 12));
    expect(moved.x - begin.x).toBeGreaterThan(50);
    expect(moved.y - begin.y).toBeGreaterThan(30);
  });

  it('shows no dialog at the next start with the same home', async () => {
    await shell?.stop();
    const logged = shellLogs().length;
    shell = await start();
    // Nothing announces "no dialog": the page logs what its check for missed runs (500 ms after
    // it mounted) found once it has handled the engine's answer, and the shell writes the line.
    const found = await until(() => /\[错过的任务\] [^\n]*/.exec(shellLogs().slice(logged))?.[0], "the page's line on the missed runs");
    expect(found).toBe('[错过的任务] 无待提示的任务');
    const engine = await shell.driver.value<string>(`return await window.__TARNWICK_IPC__.invoke('get_server_url', {});`);
    expect((await engineRequestsAt(engine)).some((r) => r.path === '/scheduler' && r.query.status === 'missed')).toBe(true);
    expect(await shell.driver.value<boolean>(`return ${DIALOG};`)).toBe(false);
  });
});
