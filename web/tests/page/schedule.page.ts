// Scheduled tasks in chromium as a user meets them: the page reached from the
// rail, the form, the switch, a run, edits that keep timetables the pickers
// cannot show, search and delete, and the task cards of a conversation, all
// against the stand-in engine started as a real child with seeded tasks.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the schedule page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;
let workspace: string;

interface EngineTask {
  id: string;
  name: string;
  schedule: string;
  enabled: boolean;
  history: { sessionId: string }[];
}

async function engine<T>(path: string, init?: RequestInit): Promise<T> {
  const answer = await fetch(`${app.backend.state.serverUrl}${path}`, init);
  return (await answer.json()) as T;
}

const engineTasks = () => engine<EngineTask[]>('/scheduler');
const engineTask = async (name: string) => (await engineTasks()).find((task) => task.name === name);

/** Polls the engine until `check` holds for what `read` answers; fails with the last answer when it never does. */
async function eventually<T>(read: () => Promise<T>, check: (value: T) => boolean): Promise<T> {
  let value = await read();
  for (let i = 0; i < LONG.timeout / 100 && !check(value); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    value = await read();
  }
  if (!check(value)) throw new Error(`the engine never came to the state waited for; its last answer: ${JSON.stringify(value)}`);
  return value;
}

const card = (name: string) => page.locator('.schedule-card', { has: page.locator(`.sc-name .check-ellipsis:text-is("${name}")`) });

async function chooseOption(select: string, label: string): Promise<void> {
  await page.click(`.schedule-form-modal ${select} .vexlo-select-selection`);
  await page.locator(`.vexlo-select-dropdown .vexlo-select-item:text-is("${label}")`).last().click();
}

async function cardMenu(name: string, item: string): Promise<void> {
  await card(name).locator('.sc-more').click();
  await page.locator(`.vexlo-dropdown-item:text-is("${item}")`).last().click();
}

async function renameInForm(name: string): Promise<void> {
  await page.waitForSelector('.schedule-form-modal .vexlo-modal-header:has-text("编辑定时任务")', LONG);
  await page.fill('.schedule-form-modal .sf-name input', name);
  await page.click('.schedule-form-modal .sf-submit');
  await page.waitForSelector('.schedule-form-modal', { state: 'hidden', ...LONG });
}

interface Recorded {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | undefined>;
  body: unknown;
}
const cloudRequests = async () => (await standIn('requests')) as Recorded[];

const toRail = (label: string) => page.click(`.rail-entry:has-text("${label}")`);

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  workspace = join(space.root, 'work');
  mkdirSync(workspace);
  const seed = join(space.root, 'seed.json');
  const seeded = (name: string, schedule: string) => ({ name, prompt: `${name}的任务`, schedule, avatarId: 'default', directory: workspace });
  writeFileSync(seed, JSON.stringify([seeded('工作日提醒', '0 9 * * 1-5'), seeded('六段计划', '0 0 9 * * 1')]));
  await standIn('reset');
  await standIn('fixture', { name: 'remoteQualified', value: true });
  await standIn('fixture', { name: 'remoteReadyAfterMs', value: 0 });
  app = await launchApp({
    config: { workspace, remoteWelcomeShown: true },
    fsRoot: space.root,
    hash: '#/talk',
    engineEnv: { STANDIN_ENGINE_SCHEDULER_SEED: seed },
  });
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('scheduled tasks in chromium', () => {
  it('creates a weekly task from the rail, switches it off and on', async () => {
    await toRail('任务');
    await page.waitForSelector('.schedule-header:has-text("请保持电脑开机并运行客户端，否则无法自动执行任务")', LONG);
    await card('工作日提醒').waitFor(LONG);
    expect(await card('工作日提醒').locator('.sc-time').textContent()).toBe('自定义 0 9 * * 1-5');

    await page.click('.schedule-new');
    await page.waitForSelector('.schedule-form-modal .vexlo-modal-header:has-text("新建定时任务")', LONG);
    await page.waitForSelector('.schedule-form-modal .sf-persona .vexlo-select-selection:has-text("Tarnwick")', LONG);
    // Every field the form requires carries the mark, the timetable among them.
    const marked = await page.$$eval('.schedule-form-modal .vexlo-form-item-required > .vexlo-form-item-label', (labels) =>
      labels.map((label) => label.textContent?.trim()),
    );
    expect(marked).toEqual(['我的分身', '名称', '任务', '会话模式', '计划时间']);
    await page.fill('.schedule-form-modal .sf-name input', '周三晨报');
    await page.fill('.schedule-form-modal .sf-prompt textarea', '整理周三的晨报');
    await chooseOption('.sf-cycle', '每周');
    await chooseOption('.sf-week-day', '周三');
    const time = page.locator('.schedule-form-modal .sf-time input');
    await time.click();
    await time.fill('08:05');
    await time.press('Enter');
    await page.click('.schedule-form-modal .vexlo-modal-header');
    await page.click('.schedule-form-modal .sf-submit');
    await page.waitForSelector('.schedule-form-modal', { state: 'hidden', ...LONG });
    await card('周三晨报').waitFor(LONG);
    expect(await card('周三晨报').locator('.sc-time').textContent()).toBe('每周三 08:05');
    expect(await card('周三晨报').locator('.sc-persona').textContent()).toBe('Tarnwick');
    expect((await engineTask('周三晨报'))?.schedule).toBe('5 8 * * 3');

    await card('周三晨报').locator('.sc-switch').click();
    await card('周三晨报').locator('.sc-paused:text-is("（已暂停）")').waitFor(LONG);
    expect((await eventually(() => engineTask('周三晨报'), (task) => task?.enabled === false))?.enabled).toBe(false);
    await card('周三晨报').locator('.sc-switch').click();
    await card('周三晨报').locator('.sc-paused').waitFor({ state: 'detached', ...LONG });
    expect((await engineTask('周三晨报'))?.enabled).toBe(true);
  });

  it('runs the task and lands on the conversation of the run, opened in the sidebar', async () => {
    await card('周三晨报').locator('.sc-run').click();
    const task = await eventually(() => engineTask('周三晨报'), (t) => (t?.history.length ?? 0) === 1);
    const run = task!.history[0]!.sessionId;
    await page.waitForSelector('.turn-user-text:has-text("整理周三的晨报")', LONG);
    expect(page.url()).toContain(`sessionId=${run}`);
    await page.waitForSelector(`.nlm-session-active:has-text("周三晨报")`, LONG);
    // The run's conversation carries the task's id: its card shows through it, without a switch.
    const inTalk = page.locator('.model-talk .schedule-card', { has: page.locator('.sc-name .check-ellipsis:text-is("周三晨报")') });
    await inTalk.waitFor(LONG);
    expect(await inTalk.locator('.sc-switch').count()).toBe(0);
  });

  it('lists the runs under the card, and a run and "查看对话" each open the run\'s conversation', async () => {
    const run = (await engineTask('周三晨报'))!.history[0]!.sessionId;
    const landed = async () => {
      await page.waitForSelector('.turn-user-text:has-text("整理周三的晨报")', LONG);
      await expect.poll(() => new URL(page.url().replace('#/', '')).searchParams.get('sessionId'), LONG).toBe(run);
      expect(new URL(page.url().replace('#/', '')).searchParams.get('action')).toBe('view');
    };
    await toRail('任务');
    const taskCard = card('周三晨报');
    await taskCard.hover();
    await taskCard.locator('.sc-chevron').waitFor(LONG);
    await taskCard.locator('.sc-left').click();
    const rows = taskCard.locator('.sc-history-row');
    await expect.poll(() => rows.count(), LONG).toBe(1);
    expect(await rows.locator('.sc-history-time').textContent()).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    await rows.first().click();
    await landed();

    await toRail('任务');
    await cardMenu('周三晨报', '查看对话');
    await landed();
  });

  it('keeps timetables the pickers cannot show when only the name changes', async () => {
    await toRail('任务');
    await cardMenu('工作日提醒', '编辑');
    expect(await page.locator('.schedule-form-modal .sf-cycle .vexlo-select-selection').textContent()).toContain('自定义');
    expect(await page.locator('.schedule-form-modal .sf-custom').textContent()).toBe('0 9 * * 1-5');
    await renameInForm('工作日提醒（改）');
    await card('工作日提醒（改）').waitFor(LONG);

    await cardMenu('六段计划', '编辑');
    await renameInForm('六段计划（改）');
    await card('六段计划（改）').waitFor(LONG);

    const tasks = await engineTasks();
    expect(tasks.filter((t) => t.name.endsWith('（改）')).map((t) => [t.name, t.schedule])).toEqual([
      ['六段计划（改）', '0 0 9 * * 1'],
      ['工作日提醒（改）', '0 9 * * 1-5'],
    ]);
  });

  it('searches by part of a name and deletes through the confirmation', async () => {
    await page.fill('.schedule-search input', '六段');
    await page.waitForFunction(() => document.querySelectorAll('.schedule-card').length === 1, undefined, LONG);
    expect(await page.locator('.schedule-card .sc-name .check-ellipsis').allTextContents()).toEqual(['六段计划（改）']);
    await page.click('.schedule-search .vexlo-input-icon');
    await page.waitForFunction(() => document.querySelectorAll('.schedule-card').length === 3, undefined, LONG);

    await cardMenu('六段计划（改）', '删除');
    await page.waitForSelector('.vexlo-modal-confirm-title:text-is("确定删除此定时任务吗？")', LONG);
    expect(await page.locator('.confirm-delete-text span').evaluate((span) => getComputedStyle(span).color)).toBe('rgb(230, 58, 46)');
    await page.locator('.vexlo-modal-confirm-footer button').last().click();
    await page.waitForSelector('.vexlo-modal-confirm', { state: 'detached', ...LONG });
    await card('六段计划（改）').waitFor({ state: 'detached', ...LONG });
    expect((await engineTasks()).map((t) => t.name)).not.toContain('六段计划（改）');
  });

  it('shows the task a conversation created in that conversation, with "定时任务" in its menu', async () => {
    await toRail('对话');
    await page.click('.nlm-companion[data-companion-id="default"] .nlm-row');
    await page.waitForSelector('.chat-input-page textarea', LONG);
    await page.fill('.chat-input-page textarea', '[schedule] 晨间简报');
    await page.press('.chat-input-page textarea', 'Enter');
    await page.waitForSelector('.md-preview:has-text("已创建定时任务「晨间简报」")', LONG);
    const created = await eventually(() => engineTask('晨间简报'), (t) => t !== undefined);
    expect(created).toBeDefined();

    // Reopened, the conversation loads its tasks.
    await page.reload();
    await page.waitForSelector('.nlm-session:has-text("[schedule] 晨间简报")', LONG);
    await page.click('.nlm-session:has-text("[schedule] 晨间简报")');
    const inTalk = page.locator('.model-talk .schedule-card', { has: page.locator('.sc-name .check-ellipsis:text-is("晨间简报")') });
    await inTalk.waitFor(LONG);
    expect(await inTalk.locator('.sc-switch').count()).toBe(0);
    await inTalk.locator('.sc-more').click();
    await expect.poll(() => page.locator('.vexlo-dropdown-item').allTextContents(), LONG).toEqual(['立即运行', '暂停', '编辑', '定时任务', '删除']);
    await page.locator('.vexlo-dropdown-item:text-is("定时任务")').click();
    await page.waitForSelector('.schedule-header', LONG);
  });

  it('on a remote site shows none of the local tasks and creates in "/workspace" with the bearer token', async () => {
    await page.click('.site-switcher-trigger');
    await page.click('.site-create');
    await page.fill('.remote-site-form .rsf-name input', '任务站点');
    await page.click('.remote-site-form .rsf-submit');
    await page.waitForSelector('.vexlo-message-content:text-is("远端站点创建成功")', LONG);
    const siteId = ((await standIn('remote-sites')) as { remoteId: string }[])[0]!.remoteId;
    const row = page.locator(`.site-row[data-site-id="${siteId}"]`);
    await expect
      .poll(async () => {
        if (await page.locator('.site-switcher-overlay').isVisible()) await page.click('.site-switcher-overlay', { position: { x: 600, y: 400 } });
        await page.click('.site-switcher-trigger');
        return row.locator('.site-status').textContent();
      }, LONG)
      .toBe('运行中');
    await row.locator('.site-row-main').click();
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('远端');
    await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);

    await toRail('任务');
    await page.waitForSelector('.schedule-empty:has-text("暂无定时任务")', LONG);
    await page.click('.schedule-new');
    await page.waitForSelector('.schedule-form-modal .sf-persona .vexlo-select-selection:has-text("Tarnwick")', LONG);
    await page.fill('.schedule-form-modal .sf-name input', '远端晨报');
    await page.fill('.schedule-form-modal .sf-prompt textarea', '在站点上整理晨报');
    await page.click('.schedule-form-modal .sf-submit');
    await page.waitForSelector('.schedule-form-modal', { state: 'hidden', ...LONG });
    await card('远端晨报').waitFor(LONG);
    expect(await page.locator('.schedule-card').count()).toBe(1);

    const created = (await cloudRequests()).find((r) => r.method === 'POST' && r.path === `/desktop/remote/${siteId}/scheduler`);
    expect(created?.query).toEqual({ directory: '/workspace' });
    expect(created?.headers.authorization).toMatch(/^Bearer at-/);
    expect(created?.body).toEqual({ name: '远端晨报', prompt: '在站点上整理晨报', schedule: '0 9 * * *', avatarId: 'default', sessionMode: 'isolate' });
    expect((await engineTasks()).map((t) => t.name)).not.toContain('远端晨报');
  });
});
