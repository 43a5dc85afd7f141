// What a user sees of a few pages, measured in chromium: the settings pages share their padding,
// the session-mode options stand apart, the installed badge keeps clear of a skill's name, the
// private share records show every row and their whole 操作 column, the sub-agent switches stay
// inside their panel, and the feedback contact field carries its required mark.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { errors, type Locator, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { marketSkillsFixture } from '../../../tools/cloud/cloud.mjs';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the layout page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;

type Box = { x: number; y: number; width: number; height: number };
const box = async (locator: Locator): Promise<Box> => {
  const found = await locator.boundingBox();
  if (!found) throw new Error('not shown');
  return found;
};
const goTo = (hash: string) => page.evaluate((h) => (location.hash = h), hash);

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  await standIn('reset');
  const rows = marketSkillsFixture(12);
  rows[0] = { ...rows[0]!, author: '' };
  await standIn('fixture', { name: 'marketSkills', value: rows });
  // Twelve private shares: more than one page of ten.
  const codes = Array.from({ length: 12 }, (_, i) => ({
    code: `SCLAYOUT${i}`,
    status: 'ACTIVE',
    skillId: rows[i]!.id,
    skillName: `一个名字相当长的私有分享技能-${i + 1}`,
    author: '分享者',
    version: '1.0.0',
    category: rows[i]!.category,
    createdTime: '2026-12-01 10:00:00',
    expireTime: '2026-12-31 10:00:00',
    installNum: i,
  }));
  await standIn('fixture', { name: 'shareCodes', value: codes });
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk' });
  app.backend.state.skills.installed = [
    { id: 'mk_001', name: 'market-skill-001', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
    { id: 'mk_002', name: 'market-skill-002', version: '1.0.0', source: 'OFFICIAL', updated_time: 1, is_enabled: 1 },
  ];
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.chat-input-page textarea', LONG);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('layout in chromium', () => {
  it('gives the evolution page the padding of the other settings pages', async () => {
    const offset = async (hash: string, page_: string) => {
      await goTo(hash);
      const title = page.locator(`${page_} .setting-title`);
      await title.waitFor(LONG);
      const [own, frame] = [await box(title), await box(page.locator('.setting-content'))];
      return [Math.round(own.x - frame.x), Math.round(own.y - frame.y)];
    };
    const account = await offset('#/setting/account', '.account-page');
    expect(account[0]).toBeGreaterThan(0);
    expect(await offset('#/setting/evolution', '.evolution-page')).toEqual(account);
  });

  it('spaces the two session modes of the task form', async () => {
    await goTo('#/schedule');
    await page.click('.schedule-new');
    const options = page.locator('.schedule-form-modal .sf-mode .vexlo-radio-wrapper');
    await options.first().waitFor(LONG);
    const [isolate, reuse] = [await box(options.nth(0)), await box(options.nth(1))];
    expect(reuse.x - (isolate.x + isolate.width)).toBeGreaterThanOrEqual(16);
    await page.click('.schedule-form-modal .sf-cancel');
  });

  it('keeps the installed badge clear of the name, and draws no divider without an author', async () => {
    await page.click('.rail-entry:has-text("技能")');
    const card = (id: string) => page.locator(`.skill-card[data-skill-id="${id}"]`);
    await card('mk_001').waitFor(LONG);
    for (const id of ['mk_001', 'mk_002']) {
      const [whole, name] = [await box(card(id)), await box(card(id).locator('.skill-card-name'))];
      // The badge is the triangle of the card's corner where x + y < 44.
      expect(name.x - whole.x + (name.y - whole.y)).toBeGreaterThanOrEqual(44);
    }
    expect(await card('mk_001').locator('.skill-card-divider').count()).toBe(0);
    expect(await card('mk_002').locator('.skill-card-divider').count()).toBe(1);
  });

  it('shows every private share of a page and the whole 操作 column', async () => {
    await page.click('.skills-records-button');
    await page.locator('.share-record-modal .vexlo-tabs-tab', { hasText: '私有分享' }).click();
    const buttons = page.locator('.share-records-private .el-table__body tr .share-show-code');
    await expect.poll(() => buttons.count(), LONG).toBe(10);
    expect(await page.locator('.share-records-private .vexlo-page-total').textContent()).toContain('12');
    const frame = await box(page.locator('.share-record-modal .vexlo-modal-content'));
    // The table may draw its rows again while it settles (its height, its scroll bar): a row is
    // measured again when it was replaced under the scroll.
    const wholeInFrame = async (button: Locator): Promise<string> => {
      let step = 'the row to scroll into view';
      try {
        await button.scrollIntoViewIfNeeded(LONG);
        step = 'the row to be measured';
        const shown = await box(button);
        if (shown.x + shown.width > frame.x + frame.width) return `right edge ${shown.x + shown.width} past ${frame.x + frame.width}`;
        // Reachable: the last row scrolls into the table's visible part and takes a click.
        step = "the row's text to be measured";
        return (await button.evaluate((b) => b.scrollWidth <= b.clientWidth + 1, undefined, LONG)) ? 'whole' : 'text cut';
      } catch (error) {
        const reason = String(error).split('\n')[0];
        return error instanceof errors.TimeoutError ? `gave up waiting for ${step}: ${reason}` : `row replaced while measured: ${reason}`;
      }
    };
    for (let i = 0; i < 10; i += 1) await expect.poll(() => wholeInFrame(buttons.nth(i)), LONG).toBe('whole');
    await buttons.nth(9).click();
    await page.locator('.share-code-detail-modal .vexlo-modal-content').waitFor(LONG);
  });

  it('keeps the sub-agent switches inside their panel, and marks the contact field required', async () => {
    await goTo('#/talk');
    await page.reload();
    await page.waitForSelector('.chat-input-page .sub-agent-button', LONG);
    await page.click('.chat-input-page .sub-agent-button');
    await page.waitForSelector('.sub-agent-row .vexlo-switch', LONG);
    const panel = await box(page.locator('.sub-agent-panel'));
    const switches = page.locator('.sub-agent-row .vexlo-switch');
    expect(await switches.count()).toBeGreaterThan(0);
    for (let i = 0; i < (await switches.count()); i += 1) {
      const shown = await box(switches.nth(i));
      expect(shown.x + shown.width).toBeLessThanOrEqual(panel.x + panel.width + 0.5);
    }
    await page.keyboard.press('Escape');

    await page.click('.rail-feedback');
    const mark = page.locator('.feedback-dialog .feedback-contact-heading .feedback-required');
    await mark.waitFor(LONG);
    expect(await mark.textContent()).toBe('*');
    expect(await mark.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(245, 63, 63)');
  });
});
