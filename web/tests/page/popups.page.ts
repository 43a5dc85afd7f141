// The kit's floating layers on the pages that met their faults, in chromium with the real
// pointer: the guard's hover card that must stay closed under its question, a task card's
// menu that first closes every open layer, the task form in an 800 px high window (the
// week-day list, the time panel, a time that is none), and the log's range picker.
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the pop-up page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;

interface EngineTask {
  name: string;
  schedule: string;
  enabled: boolean;
}
const engineTasks = async (): Promise<EngineTask[]> =>
  (await (await fetch(`${app.backend.state.serverUrl}/scheduler`)).json()) as EngineTask[];
const engineTask = async (name: string) => (await engineTasks()).find((task) => task.name === name);

/** Lets every timer the page has started for up to `ms` run, then one frame draw what it changed. */
const pageTimersRun = (ms: number): Promise<void> =>
  page.evaluate(
    (wait) => new Promise<void>((done) => setTimeout(() => requestAnimationFrame(() => done()), wait)),
    ms,
  );

const centre = async (target: Locator): Promise<{ x: number; y: number }> => {
  const box = await target.boundingBox();
  if (!box) throw new Error('not on screen');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
};

const card = (name: string) => page.locator('.schedule-card', { has: page.locator(`.sc-name .check-ellipsis:text-is("${name}")`) });

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  const seed = join(space.root, 'seed.json');
  const seeded = (name: string) => ({ name, prompt: `${name}的任务`, schedule: '0 9 * * *', avatarId: 'default', directory: workspace });
  writeFileSync(seed, JSON.stringify([seeded('晨报'), seeded('周报')]));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk', engineEnv: { STANDIN_ENGINE_SCHEDULER_SEED: seed } });
  page = app.page;
  await page.setViewportSize({ width: 1280, height: 800 });
  await signInOnPage(app);
  await page.waitForSelector('.chat-input-page textarea', LONG);
});
afterAll(async () => {
  await app?.close();
  space?.remove();
});

// Each test begins on a freshly loaded landing page: what an earlier one left open, had it
// failed half-way, would otherwise stand in the way of the next one's clicks.
let fresh = true;
beforeEach(async () => {
  if (!standinBuilt) return;
  if (!fresh) {
    // By way of a blank page: a change of the hash alone would keep the document.
    await page.goto('about:blank');
    await page.goto(`${app.origin}/index.html#/talk`);
    await page.waitForSelector('.chat-input-page textarea', LONG);
  }
  fresh = false;
});

describe.skipIf(!standinBuilt)('the kit layers in chromium', () => {
  it('keeps the guard card shut once it closed for its question, so "确认关闭" lands on the question', async () => {
    const badge = page.locator('.security-entry');
    await expect.poll(() => badge.textContent(), LONG).toBe('安全防护中');
    const at = await centre(badge);
    await page.mouse.move(at.x, at.y);
    const toggle = page.locator('.security-card .security-card-switch');
    await toggle.waitFor(LONG);
    // Into the card and a click at once, while the pointer's own timer is still pending.
    const on = await centre(toggle);
    await page.mouse.move(on.x, on.y, { steps: 2 });
    await page.mouse.down();
    await page.mouse.up();
    const ok = page.locator('.vexlo-modal-confirm-footer button:has-text("确认关闭")');
    await page.waitForSelector('.vexlo-modal-confirm-title:text-is("确定关闭安全防护吗？")', LONG);
    await pageTimersRun(400);
    expect(await page.locator('.security-card').count()).toBe(0);
    const press = await centre(ok);
    await page.mouse.click(press.x, press.y);
    await expect.poll(() => badge.textContent(), LONG).toBe('安全防护已关闭');
  });

  it("shows the log range picker's two placeholders as the page gives them, over a drawn panel", async () => {
    await page.click('.security-entry');
    await page.click('.security-sandbox-modal .sandbox-log-entry');
    const range = page.locator('.security-sandbox-modal .sandbox-range');
    await range.locator('input').first().waitFor(LONG);
    expect(await range.locator('input').evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).placeholder))).toEqual([
      '请选择开始时间',
      '请选择结束时间',
    ]);
    expect((await range.locator('.el-range-separator').textContent())?.trim()).toBe('-');
    // Its panel of days is drawn on a surface of its own, inside the window.
    await range.click();
    const days = page.locator('.el-picker-panel.el-date-range-picker');
    await days.waitFor(LONG);
    expect(
      await days.evaluate((panel) => {
        const box = panel.getBoundingClientRect();
        return { background: getComputedStyle(panel).backgroundColor, inside: box.left >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight };
      }),
    ).toEqual({ background: 'rgb(255, 255, 255)', inside: true });
    await page.keyboard.press('Escape');
    await page.click('.security-sandbox-modal .vexlo-modal-close');
    await page.waitForSelector('.security-sandbox-modal', { state: 'detached', ...LONG });
  });

  it("closes every open layer of the page before a task card's menu item acts", async () => {
    await page.click('.rail-entry:has-text("任务")');
    await card('周报').waitFor(LONG);
    // A tooltip left open on another card (its pointer-leave never came), then the menu by the pointer.
    await card('周报').locator('.sc-run').evaluate((run) => run.closest('.vexlo-tooltip')!.dispatchEvent(new MouseEvent('mouseenter')));
    await page.waitForSelector('.vexlo-tooltip-popper:has-text("立即运行")', LONG);
    await card('晨报').locator('.sc-more').click();
    await page.locator('.vexlo-dropdown-item:text-is("暂停")').waitFor(LONG);
    expect(await page.locator('.vexlo-tooltip-popper').count()).toBe(1);

    await page.locator('.vexlo-dropdown-item:text-is("暂停")').click();
    await expect.poll(async () => (await engineTask('晨报'))?.enabled, LONG).toBe(false);
    expect(await page.locator('.vexlo-tooltip-popper, .vexlo-dropdown-popper, .vexlo-poptip-popper').count()).toBe(0);
  });

  it('fits the task form into an 800 px high window: the week-day list, the drawn time panel, and a time that is none refused', async () => {
    await page.click('.rail-entry:has-text("任务")');
    await page.click('.schedule-new');
    const form = page.locator('.schedule-form-modal');
    await form.locator('.sf-persona .vexlo-select-selection:has-text("Tarnwick")').waitFor(LONG);
    await form.locator('.sf-name input').fill('周日汇总');
    await form.locator('.sf-prompt textarea').fill('汇总本周');
    await form.locator('.sf-cycle .vexlo-select-selection').click();
    await page.locator('.vexlo-select-dropdown .vexlo-select-item:text-is("每周")').last().click();

    await form.locator('.sf-week-day .vexlo-select-selection').click();
    const list = page.locator('.vexlo-select-dropdown:visible');
    await list.waitFor(LONG);
    const inside = await list.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    });
    expect(inside).toBe(true);
    expect(await list.locator('.vexlo-select-item').allTextContents()).toEqual(['周一', '周二', '周三', '周四', '周五', '周六', '周日']);
    // The last days are reached in the list itself, by scrolling it if need be.
    await list.locator('.vexlo-select-item:text-is("周日")').click();
    expect(await form.locator('.sf-week-day .vexlo-select-selected-value').textContent()).toBe('周日');

    const field = form.locator('.sf-time input');
    await field.click();
    const panel = page.locator('.vexlo-time-picker-panel');
    await panel.waitFor(LONG);
    const drawn = await panel.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const columns = [...element.querySelectorAll('[data-unit]')].map((column) => column.getBoundingClientRect());
      return {
        background: getComputedStyle(element).backgroundColor,
        columns: columns.length,
        behind: columns.every((c) => c.left >= box.left && c.right <= box.right && c.top >= box.top && c.bottom <= box.bottom),
        inside: box.top >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth,
      };
    });
    expect(drawn).toEqual({ background: 'rgb(255, 255, 255)', columns: 2, behind: true, inside: true });

    await field.fill('99:99');
    await field.press('Enter');
    await form.locator('.vexlo-time-picker-message').waitFor(LONG);
    expect(await form.locator('.vexlo-time-picker-message').textContent()).toContain('“99:99”不是有效的时间');
    expect(await field.inputValue()).toBe('09:00');
    await form.locator('.vexlo-modal-header').click();
    await form.locator('.sf-submit').click();
    await form.waitFor({ state: 'hidden', ...LONG });
    await expect.poll(async () => (await engineTask('周日汇总'))?.schedule, LONG).toBe('0 9 * * 0');
  });
});
