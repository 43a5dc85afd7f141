// The kit's icons and the layouts the kit and the pages were seen to break, measured in
// Debian's chromium on the built front end.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';
import { createTestBackend } from '../../src/ipc/testBackend';
import { openTestPage, type OpenedTestPage } from './harness/testPages';
import { putShotsInPage, type ShotsInPage } from './harness/shots';

let app: LaunchedApp | undefined;
let icons: OpenedTestPage | undefined;
afterEach(async () => {
  await app?.close();
  await icons?.close();
  app = undefined;
  icons = undefined;
});

describe('kit icons', () => {
  it('draws every icon name as a glyph of the bundled set, not as a character', async () => {
    icons = await openTestPage('kit-icons', createTestBackend({ config: {} }), '__kitIcons');
    const drawn = await icons.page.$$eval('[data-name]', (rows) =>
      rows.map((row) => {
        const icon = row.querySelector('i') as HTMLElement;
        const svg = icon.querySelector('svg');
        const glyph = svg?.querySelector('path')?.getBBox();
        return {
          name: row.getAttribute('data-name'),
          classes: icon.className,
          text: icon.textContent,
          // The layout size, which a spinning icon's rotation leaves alone.
          size: svg ? [icon.offsetWidth, icon.offsetHeight] : null,
          glyph: glyph ? glyph.width * glyph.height > 0 : false,
        };
      }),
    );
    expect(drawn.length).toBeGreaterThanOrEqual(15);
    for (const icon of drawn) {
      expect(icon, icon.name ?? '').toEqual({
        name: icon.name,
        classes: `vexlo-icon vexlo-icon-${icon.name}`,
        text: '',
        size: [20, 20],
        glyph: true,
      });
    }
  });
});

/** The page's sign-in (after `prepare` set the stand-in up), then the route `hash`. */
async function signedInAt(hash: string, config: Record<string, unknown> = {}, prepare?: () => Promise<void>): Promise<Page> {
  await standIn('reset');
  await prepare?.();
  app = await launchApp({ config: { enterBreak: false, ...config } });
  await signInOnPage(app);
  await app.page.waitForSelector('#app-frame', LONG);
  await app.page.evaluate((target) => (window.location.hash = target), hash);
  return app.page;
}

/** How many line boxes the text of `selector` takes. */
const lineCount = (page: Page, selector: string): Promise<number[]> =>
  page.$$eval(selector, (elements) =>
    elements.map((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    }),
  );

describe.skipIf(!existsSync(ENGINE_STANDIN))('layouts', () => {
  it('shortcut page: the chosen label keeps to one line of its box, and a description takes at most two lines', async () => {
    const page = await signedInAt('#/setting/shortcut', { enterBreak: true });
    const label = '.shortcut-select .vexlo-select-selected-value';
    await page.waitForSelector(label);
    expect(await page.textContent(label)).toBe('Shift+回车或Ctrl+回车发送');
    expect(await lineCount(page, label)).toEqual([1]);
    const fit = await page.$eval(label, (element) => {
      const box = element.closest('.vexlo-select-selection')!.getBoundingClientRect();
      const text = element.getBoundingClientRect();
      return { whole: element.scrollWidth <= element.clientWidth, inside: text.left >= box.left && text.right <= box.right };
    });
    expect(fit).toEqual({ whole: true, inside: true });
    expect((await page.$eval('.shortcut-select', (e) => e.getBoundingClientRect().width)) >= 134).toBe(true);

    await page.click('.shortcut-select .vexlo-select-selection');
    await page.waitForSelector('.shortcut-option-line', { state: 'visible' });
    const lines = await lineCount(page, '.shortcut-option-line');
    expect(lines).toHaveLength(4);
    for (const count of lines) expect(count).toBeLessThanOrEqual(2);
  });

  it('usage page: a pool name keeps to one line in the drop-down', async () => {
    const pools = ['默认资源池', 'Vantor资源池', 'Vantor资源池·华东二区专享'];
    const page = await signedInAt('#/setting/usage', {}, async () => {
      const providers = pools.map((providerName, i) => ({ provider: `pool-${i}`, providerName, providerType: i ? 'VANTOR' : 'DEFAULT' }));
      await standIn('fixture', { name: 'providers', value: providers });
    });
    await page.waitForSelector('.usage-pool-select .vexlo-select-selection', LONG);
    await page.click('.usage-pool-select .vexlo-select-selection');
    // The list is drawn at the top level of the page, the one list shown.
    const items = '.vexlo-select-dropdown:visible .vexlo-select-item';
    await page.waitForSelector(items, { state: 'visible' });
    const names = await page.$$eval(items, (found) => found.map((i) => i.textContent?.trim()));
    expect(names).toEqual(pools);
    expect(await lineCount(page, items)).toEqual(names.map(() => 1));
  });

  it('about window: no word is broken, and the device identifier takes one line', async () => {
    const deviceId = '9d3c349d-6315-4497-981b-02225ef2e78f';
    app = await launchApp({
      hash: '#/about',
      config: { deviceId },
      systemInfo: {
        platform: 'linux',
        arch: 'x86_64',
        os_version: 'Debian GNU/Linux 12 (bookworm)',
        kernel_version: '6.18.44-fc-v1782',
        hostname: 'vm',
        mac_address: '02:fc:00:00:00:01',
      },
    });
    const { page } = app;
    await page.setViewportSize({ width: 320, height: 540 });
    await page.waitForFunction((id) => document.querySelector('[data-about="deviceId"]')?.textContent === id, deviceId);
    // Every word of every value lies on a single line.
    const broken = await page.$$eval('[data-about]', (values) =>
      values.flatMap((value) => {
        const split: string[] = [];
        const walker = document.createTreeWalker(value, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const match of (node.textContent ?? '').matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(node, match.index);
            range.setEnd(node, match.index + match[0].length);
            const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
            if (tops.size > 1) split.push(match[0]);
          }
        }
        return split;
      }),
    );
    expect(broken).toEqual([]);
    expect(await page.textContent('[data-about="os"]')).toBe('Debian GNU/Linux 12 (bookworm) (kernel 6.18.44-fc-v1782)');
    expect(await lineCount(page, '[data-about="deviceId"]')).toEqual([1]);
    const inside = await page.$eval('[data-about="deviceId"]', (e) => e.scrollWidth <= e.clientWidth);
    expect(inside).toBe(true);
  });

  it('sign-in page: the fields stay where they are when the error lines appear', async () => {
    app = await launchApp({ config: null });
    const { page } = app;
    await page.waitForSelector('.login-page', LONG);
    const where = () =>
      page.$$eval('.login-phone input, .login-captcha input, .login-agree-box, .login-submit', (elements) =>
        elements.map((e) => {
          const box = e.getBoundingClientRect();
          return [Math.round(box.left), Math.round(box.top)];
        }),
      );
    const before = await where();
    await page.click('.login-submit');
    await page.waitForFunction(() => document.querySelectorAll('.vexlo-form-item-error-tip').length === 3);
    expect(await where()).toEqual(before);
    // Each message stays on one line in the gap below its field, clear of the next field.
    const tips = await page.$$eval('.vexlo-form-item-error-tip', (elements) =>
      elements.map((tip) => {
        const item = tip.closest('.vexlo-form-item')!;
        const next = item.nextElementSibling as HTMLElement;
        return tip.getBoundingClientRect().bottom <= next.getBoundingClientRect().top + 0.5;
      }),
    );
    expect(tips).toEqual([true, true, true]);
  });
});

/** What a check box draws: the share of its pixels in the primary colour, and the rows of its inside where white shows. */
async function checkMark(page: Page, box: ReturnType<Page['locator']>): Promise<{ filled: number; whiteRows: number[] }> {
  await putShotsInPage(page, { box: await box.screenshot() });
  return page.evaluate(() => {
    const { data: pixels, width, height } = (window as unknown as { __shots: ShotsInPage }).__shots.box!;
    let filled = 0;
    const whiteRows = new Set<number>();
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const [r, g, b] = [pixels[(y * width + x) * 4]!, pixels[(y * width + x) * 4 + 1]!, pixels[(y * width + x) * 4 + 2]!];
        if (b > 200 && r < 90 && g < 150) filled++;
        const inner = x >= 2 && y >= 2 && x < width - 2 && y < height - 2;
        if (inner && r > 230 && g > 230 && b > 230) whiteRows.add(y);
      }
    }
    return { filled: filled / (width * height), whiteRows: [...whiteRows].sort((a, b) => a - b) };
  });
}

describe.skipIf(!existsSync(ENGINE_STANDIN))('check boxes', () => {
  it('draw three looks: empty, a tick when ticked, a bar while only some are chosen', async () => {
    // Unticked and ticked: the agreement of the sign-in page.
    app = await launchApp({ config: null });
    const { page } = app;
    await page.waitForSelector('.login-page', LONG);
    const agree = page.locator('.login-agree-box .vexlo-checkbox');
    const empty = await checkMark(page, agree);
    await agree.click();
    expect(await agree.getAttribute('aria-checked')).toBe('true');
    const ticked = await checkMark(page, agree);
    await app.close();

    // Half-chosen: "选择全部" of a persona's history with one of two conversations chosen.
    const workspace = mkdtempSync(join(tmpdir(), 'tarnwick-kit-'));
    const openHistory = await signedInAt('#/talk', { workspace });
    for (let i = 0; i < 2; i++) {
      await fetch(`${app.backend.state.serverUrl}/session?directory=${encodeURIComponent(workspace)}`, {
        method: 'POST',
        body: JSON.stringify({ avatarId: 'default' }),
      });
    }
    const persona = openHistory.locator('.nlm-companion[data-companion-id="default"] .nlm-row');
    await persona.hover();
    await persona.locator('.nlm-more').hover();
    await openHistory.locator('.vexlo-dropdown-item:text-is("历史对话")').click();
    const dialog = openHistory.locator('.batch-delete-session');
    await expect.poll(() => dialog.locator('.bds-item').count(), LONG).toBe(2);
    await dialog.locator('.bds-batch').click();
    expect(await dialog.locator('.bds-all').textContent()).toBe('选择全部');
    await dialog.locator('.bds-check').first().click();
    const all = dialog.locator('.bds-all .vexlo-checkbox');
    expect(await all.getAttribute('aria-checked')).toBe('mixed');
    const half = await checkMark(openHistory, all);

    expect(empty.filled).toBeLessThan(0.2);
    expect(empty.whiteRows.length).toBeGreaterThan(8);
    for (const mark of [ticked, half]) expect(mark.filled).toBeGreaterThan(0.4);
    // A tick runs down over several rows; a bar lies across two or three in the middle.
    expect(ticked.whiteRows.length).toBeGreaterThanOrEqual(5);
    expect(half.whiteRows.length).toBeGreaterThan(0);
    expect(half.whiteRows.length).toBeLessThanOrEqual(3);
    expect(Math.abs(half.whiteRows[0]! - 7)).toBeLessThanOrEqual(2);
    rmSync(workspace, { recursive: true, force: true });
  });
});
