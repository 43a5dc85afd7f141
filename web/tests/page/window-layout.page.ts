// What the conversation window's small parts look like, measured in chromium: typed text ends
// before a field's counter, a long dialog title wraps before the close mark, the time picker's
// refusal stays inside its dialog, the folder list's tooltips cover none of its entries, an open
// conversation stays through a site's creation and a choice of the site already selected, a site
// name is cut at 50 pixels with its whole text in a tooltip, and a switch's label lies inside its
// track, clear of the knob.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the window layout page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;

type Box = { x: number; y: number; width: number; height: number };
const box = async (locator: Locator): Promise<Box> => {
  const found = await locator.boundingBox();
  if (!found) throw new Error('not shown');
  return found;
};
const overlaps = (a: Box, b: Box): boolean => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const LONG_NAME = '一个名字相当长的分身名称正好二十个字符呀';

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  const deep = join(space.root, 'a-rather-long-folder-name-for-the-walk', 'and', 'deeper', 'still');
  mkdirSync(deep, { recursive: true });
  await standIn('reset');
  await standIn('fixture', { name: 'remoteQualified', value: true });
  app = await launchApp({ config: { workspace, remoteWelcomeShown: true, recentFolders: [deep, '/tmp'] }, fsRoot: space.root, hash: '#/talk' });
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.chat-input-page textarea', LONG);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('the conversation window in chromium', () => {
  it('ends typed text before the field\'s counter, and wraps a long dialog title before the close mark', async () => {
    await page.click('.nlm-new');
    const fields: Array<[string, string]> = [
      ['.cf-call-him', LONG_NAME],
      ['.cf-description', '一段很长的分身简介，用来看计数器会不会盖住文字，真的很长很长很长很长很长很长很长很长很长很长'],
    ];
    for (const [field, text] of fields) {
      const input = page.locator(`${field} input`);
      await input.waitFor(LONG);
      await input.fill(text);
      // The text overflows and scrolls: its last characters sit at the end of the content box.
      const { overflows, textEnd } = await input.evaluate((element) => {
        const style = getComputedStyle(element);
        const right = element.getBoundingClientRect().right - Number.parseFloat(style.paddingRight) - Number.parseFloat(style.borderRightWidth);
        return { overflows: element.scrollWidth > element.clientWidth, textEnd: right };
      });
      expect(overflows, field).toBe(true);
      expect(textEnd, field).toBeLessThanOrEqual((await box(page.locator(`${field} .vexlo-input-word-count`))).x);
    }
    await page.fill('.cf-name input', LONG_NAME);
    await page.fill('.cf-setting textarea', '设定');
    await page.click('.cf-submit');
    const persona = page.locator('.nlm-companion', { hasText: LONG_NAME.slice(0, 6) });
    await persona.waitFor(LONG);
    await persona.locator('.nlm-row').hover();
    await persona.locator('.nlm-more').click();
    await page.click('.vexlo-dropdown-item:has-text("历史对话")');
    const title = page.locator('.batch-delete-session .vexlo-modal-header-inner');
    await title.waitFor(LONG);
    expect(await title.textContent()).toBe(`历史对话-${LONG_NAME}`);
    const [shown, close] = [await box(title), await box(page.locator('.batch-delete-session .vexlo-modal-close'))];
    expect(overlaps(shown, close)).toBe(false);
    await page.click('.batch-delete-session .vexlo-modal-close');
  });

  it('keeps the time picker\'s refusal inside the task form', async () => {
    await page.evaluate(() => (location.hash = '#/schedule'));
    await page.click('.schedule-new');
    await page.waitForSelector('.schedule-form-modal .sf-time input', LONG);
    // Weekly: a second select before the picker leaves it the least room.
    await page.click('.sf-cycle');
    await page.click('.vexlo-select-item:has-text("每周")');
    await page.fill('.sf-time input', '25:99');
    await page.press('.sf-time input', 'Enter');
    const message = page.locator('.sf-time .vexlo-time-picker-message');
    await message.waitFor(LONG);
    const [shown, form] = [await box(message), await box(page.locator('.schedule-form-modal .vexlo-modal-content'))];
    expect(shown.x + shown.width).toBeLessThanOrEqual(form.x + form.width);
    await page.click('.sf-cancel');
    await page.evaluate(() => (location.hash = '#/talk'));
  });

  it('shows a folder\'s whole path where it covers none of the folder list', async () => {
    await page.waitForSelector('.chat-input-page .select-folder-value', LONG);
    // The chosen folder's own tooltip is no native one, which would show below the pointer over the list.
    expect(await page.locator('.select-folder-value').getAttribute('title')).toBeNull();
    await page.click('.select-folder-value');
    const entries = page.locator('.select-folder-item');
    await entries.first().waitFor(LONG);
    await page.locator('.select-folder-value').hover();
    await page.locator('.select-folder-recent').first().hover();
    const tip = page.locator('.vexlo-tooltip-popper', { hasText: 'a-rather-long-folder-name' });
    await tip.waitFor(LONG);
    const shown = await box(tip);
    for (let i = 0; i < (await entries.count()); i += 1) expect(overlaps(shown, await box(entries.nth(i))), `entry ${i}`).toBe(false);
    // Only the entry's tooltip: the chosen folder's waits while the list is open.
    expect(await page.locator('.vexlo-tooltip-popper').count()).toBe(1);
    await page.mouse.click(900, 100);
  });

  it('keeps the open conversation while a site is created and while the local site is chosen again', async () => {
    const answers = page.locator('.session-turn .turn-assistant .md-preview');
    const send = async (text: string, turns: number): Promise<void> => {
      const composer = (await page.locator('.talk-composer textarea').count()) > 0 ? '.talk-composer' : '.chat-input-page';
      await page.fill(`${composer} textarea`, text);
      await page.press(`${composer} textarea`, 'Enter');
      await expect.poll(() => answers.count(), LONG).toBe(turns);
      await expect.poll(async () => (await answers.last().textContent())?.trim(), LONG).toBe(`收到：${text}。这段回答分几次送出。`);
    };
    await send('你好，我们开始吧', 1);
    // The engine names the conversation after its first prompt; the header shows that name once
    // the page has heard of it, which may come after the answer on a busy machine.
    const title = '你好，我们开始吧';
    await expect.poll(() => page.locator('.chat-title').textContent(), LONG).toBe(title);
    await page.click('.site-switcher-trigger');
    await page.click('.site-create');
    await page.fill('.remote-site-form .rsf-name input', 'walk site');
    await page.click('.remote-site-form .rsf-submit');
    await page.waitForSelector('.remote-site-form', { state: 'hidden', ...LONG });
    await page.click('.site-switcher-trigger');
    await page.waitForSelector('.site-row', LONG);
    await page.click('.site-local');
    // The next answer comes on the same page: the first one is still there beside it.
    await send('再问一句', 2);
    expect((await answers.first().textContent())?.trim()).toBe('收到：你好，我们开始吧。这段回答分几次送出。');
    expect(await page.locator('.chat-title').textContent()).toBe(title);
  });

  it('cuts a site name at 50 pixels with its whole text in a tooltip, and keeps each switch\'s label inside its track, clear of the knob', async () => {
    const siteName = '一个名字相当长的远端站点';
    await page.click('.site-switcher-trigger');
    await page.click('.site-row .site-button-edit');
    await page.waitForSelector('.remote-site-form .vexlo-modal-header-inner:text-is("编辑远端站点")', LONG);
    await page.fill('.remote-site-form .rsf-name input', siteName);
    await page.click('.remote-site-form .rsf-submit');
    await page.waitForSelector('.remote-site-form', { state: 'hidden', ...LONG });
    await page.click('.site-switcher-trigger');
    const name = page.locator('.site-row .site-name .check-ellipsis');
    await expect.poll(() => name.textContent(), LONG).toBe(siteName);
    expect(Math.round((await box(page.locator('.site-row .site-name'))).width)).toBe(50);
    expect(await name.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);
    await name.hover();
    const tip = page.locator('.vexlo-tooltip-popper', { hasText: siteName });
    await tip.waitFor(LONG);
    expect((await tip.textContent())?.trim()).toBe(siteName);
    await page.click('.site-switcher-overlay', { position: { x: 900, y: 400 } });

    await page.click('.talk-composer .sub-agent-button');
    const switches = page.locator('.sub-agent-row .vexlo-switch');
    await switches.first().waitFor(LONG);
    expect(await switches.count()).toBeGreaterThan(1);
    const drawn = await switches.evaluateAll((all) =>
      all.map((element) => {
        const track = element.getBoundingClientRect();
        const knob = getComputedStyle(element, '::after');
        const left = track.left + Number.parseFloat(knob.left);
        const label = element.querySelector('.vexlo-switch-inner span')!.getBoundingClientRect();
        return {
          inside: label.left >= track.left && label.right <= track.right && label.top >= track.top && label.bottom <= track.bottom,
          clearOfKnob: label.right <= left || label.left >= left + Number.parseFloat(knob.width),
        };
      }),
    );
    expect(drawn.every((shown) => shown.inside && shown.clearOfKnob), JSON.stringify(drawn)).toBe(true);
    await page.keyboard.press('Escape');
  });
});
