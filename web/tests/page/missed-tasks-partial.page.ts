// Two missed runs of which the engine refuses one, in chromium: the one that ran opens, and the
// refusal is told beside it and stays until the user dismisses it.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the missed-task page tests are skipped`);

let app: LaunchedApp;
let space: GuideShownRoot;

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  const seed = join(space.root, 'seed.json');
  const missed = (name: string, prompt: string) => ({ name, prompt, schedule: '0 9 * * *', avatarId: 'default', directory: workspace, missed: true });
  // The stand-in refuses to run a task whose prompt begins with "[fail]".
  writeFileSync(seed, JSON.stringify([missed('晨会纪要', '整理晨会纪要'), missed('周报汇总', '[fail] 汇总周报')]));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk', engineEnv: { STANDIN_ENGINE_SCHEDULER_SEED: seed } });
  await signInOnPage(app);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('a partly failed run of missed tasks in chromium', () => {
  it('opens the run that worked and keeps the refusal of the other in view', async () => {
    const { page } = app;
    await page.waitForSelector('.missed-tasks-modal .mt-count', LONG);
    await page.click('.missed-tasks-modal .mt-all .vexlo-checkbox');
    await page.click('.missed-tasks-modal .mt-execute');
    await page.waitForSelector('.missed-tasks-modal', { state: 'hidden', ...LONG });
    await page.waitForSelector('.turn-user-text:has-text("整理晨会纪要")', LONG);
    const refusal = page.locator('.vexlo-message-error .vexlo-message-content');
    await expect.poll(() => refusal.allTextContents(), LONG).toEqual(['部分任务执行失败：任务执行失败：周报汇总']);
    // Still there well after a passing toast would have gone: a timer of the page's own, set
    // after the toast's, fires only after every earlier one that was due before it.
    await page.evaluate(() => new Promise<void>((done) => setTimeout(() => requestAnimationFrame(() => done()), 3_000)));
    expect(await refusal.isVisible()).toBe(true);
    await page.click('.vexlo-message-error .vexlo-message-close');
    expect(await refusal.count()).toBe(0);
  });
});
