// The runs missed while the client was not running, in chromium: the dialog
// after the boot, two of three run and the third acknowledged, the first run's
// conversation opened, and no dialog at the next start.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the missed-task page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;
const engineLog: string[] = [];
const pageLog: string[] = [];

interface EngineTask {
  id: string;
  name: string;
  history: { sessionId: string }[];
}

async function engine<T>(path: string): Promise<T> {
  return (await (await fetch(`${app.backend.state.serverUrl}${path}`)).json()) as T;
}

const missedChecks = () => engineLog.filter((line) => line.includes('path=/scheduler?status=missed')).length;

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < LONG.timeout / 100 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
}

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  const seed = join(space.root, 'seed.json');
  const missed = (name: string, schedule: string) => ({ name, prompt: `${name}的任务`, schedule, avatarId: 'default', directory: workspace, missed: true });
  // Another folder's missed task is not this workspace's to offer.
  const elsewhere = { ...missed('别处的任务', '0 7 * * *'), directory: '/elsewhere' };
  writeFileSync(seed, JSON.stringify([missed('晨会纪要', '0 9 * * *'), missed('周报汇总', '30 17 * * 5'), missed('月度盘点', '0 10 1 * *'), elsewhere]));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk', engineEnv: { STANDIN_ENGINE_SCHEDULER_SEED: seed } });
  page = app.page;
  page.on('console', (message) => pageLog.push(message.text()));
  await signInOnPage(app);
  // Whole lines only: a line the pipe hands over in two chunks is counted once it is complete.
  let partial = '';
  app.engine()?.stderr?.setEncoding('utf8').on('data', (chunk: string) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop() ?? '';
    engineLog.push(...lines);
  });
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('missed tasks in chromium', () => {
  it('runs the two checked tasks, acknowledges the third and opens the first run', async () => {
    await page.waitForSelector('.missed-tasks-modal .mt-count', LONG);
    expect(await page.locator('.missed-tasks-modal .mt-count').textContent()).toBe('在你离开期间，有以下 3 个定时任务未能执行');
    expect(await page.locator('.missed-tasks-modal .mt-time').allTextContents()).toEqual(['每月1日 10:00', '每周五 17:30', '每天 09:00']);
    expect(await page.locator('.missed-tasks-modal .mt-execute').isDisabled()).toBe(true);

    await page.locator('.missed-tasks-modal .mt-row').nth(0).locator('.vexlo-checkbox').click();
    await page.locator('.missed-tasks-modal .mt-row').nth(2).locator('.vexlo-checkbox').click();
    expect(await page.locator('.missed-tasks-modal .mt-all .vexlo-checkbox-indeterminate').count()).toBe(1);
    await page.click('.missed-tasks-modal .mt-execute');
    await page.waitForSelector('.missed-tasks-modal', { state: 'hidden', ...LONG });

    const tasks = await engine<EngineTask[]>('/scheduler');
    const runs = Object.fromEntries(tasks.map((task) => [task.name, task.history.length]));
    expect(runs).toEqual({ 别处的任务: 0, 月度盘点: 1, 周报汇总: 0, 晨会纪要: 1 });
    expect((await engine<EngineTask[]>('/scheduler?status=missed')).map((task) => task.name)).toEqual(['别处的任务']);

    // The first run's conversation is open and active under its persona.
    await page.waitForSelector('.nlm-companion[data-companion-id="default"] .nlm-session-active:has-text("月度盘点")', LONG);
    await page.waitForSelector('.turn-user-text:has-text("月度盘点的任务")', LONG);
  });

  it('offers nothing at the next start', async () => {
    const before = missedChecks();
    const logged = pageLog.length;
    await page.reload();
    await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
    await until(() => missedChecks() > before);
    expect(missedChecks()).toBeGreaterThan(before);
    // The page logs what its check found once it has handled the engine's answer, dialog or none.
    const found = () => pageLog.slice(logged).find((line) => line.startsWith('[错过的任务] '));
    await until(() => found() !== undefined);
    expect(found()).toBe('[错过的任务] 无待提示的任务');
    expect(await page.locator('.missed-tasks-modal .mt-count').isVisible().catch(() => false)).toBe(false);
  });
});
