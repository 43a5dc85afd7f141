// The home shell in chromium as a user meets it: the rail, the page cache of
// the conversation page, and the one-time guide tour with its flag file in the
// back end's temporary folder.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp, type LaunchOptions } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the home shell page tests are skipped`);

const APP_DATA = 'com.velbra.tarnwick-desktop';
const roots: string[] = [];
const opened: LaunchedApp[] = [];

/** A file root with a workspace in it; the app data folder the back end answers lies inside it too. */
function fileRoot(): { root: string; workspace: string } {
  const root = mkdtempSync(join(tmpdir(), 'tarnwick-home-'));
  roots.push(root);
  const workspace = join(root, 'workspace');
  mkdirSync(workspace);
  return { root, workspace };
}

async function signedIn(root: string, workspace: string, options: Partial<LaunchOptions> = {}): Promise<LaunchedApp> {
  const app = await launchApp({ config: { workspace }, fsRoot: root, hash: '#/talk', guideTour: true, ...options });
  opened.push(app);
  await signInOnPage(app);
  await app.page.waitForSelector('.home-rail', LONG);
  return app;
}

const flagFile = (root: string) => join(root, APP_DATA, 'guide_flag.json');
const flagText = (root: string) => (existsSync(flagFile(root)) ? readFileSync(flagFile(root), 'utf8') : null);

// The tour's first target, placed where it covers no control.
const FOREIGN_TARGETS = `document.addEventListener('DOMContentLoaded', () => {
  for (const [name, css] of [['site-switcher-trigger', 'left:10px;top:320px']]) {
    const element = document.createElement('div');
    element.className = name;
    element.style.cssText = 'position:fixed;width:48px;height:16px;z-index:5;pointer-events:none;' + css;
    document.body.appendChild(element);
  }
});`;

// Keeps the security badge, the tour's second target, off the page.
const WITHOUT_BADGE = `new MutationObserver(() => {
  for (const badge of document.querySelectorAll('.security-entry')) badge.remove();
}).observe(document, { subtree: true, childList: true });`;

// Notes on the page when the tour starts looking for its targets.
const NOTE_TARGET_WAIT = `{
  const own = Document.prototype.querySelector;
  Document.prototype.querySelector = function (selector) {
    if (selector === '.security-entry') window.__guideWaiting = true;
    return own.call(this, selector);
  };
}`;

beforeAll(async () => {
  if (standinBuilt) await standIn('reset');
});
afterEach(async () => {
  for (const app of opened.splice(0)) await app.close();
});
afterAll(() => {
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

describe.skipIf(!standinBuilt)('home shell in chromium', () => {
  it('runs the tour once, leads through the rail, and keeps the open conversation while the user visits "任务"', async () => {
    const { root, workspace } = fileRoot();
    const app = await signedIn(root, workspace, { initScript: FOREIGN_TARGETS });
    const { page } = app;

    // The tour, its second step on the security badge: Right moves on, Escape and the overlay change nothing, Left skips.
    const title = () => page.locator('.tarnwick-guide-popover .driver-popover-title').textContent();
    const buttons = () => page.locator('.tarnwick-guide-popover .driver-popover-footer button:visible').allTextContents();
    await page.waitForSelector('.tarnwick-guide-popover', LONG);
    expect(await title()).toBe('🎉 远端站点功能上线');
    expect(await buttons()).toEqual(['跳过引导', '下一步 (1/3)']);
    expect(await page.locator('.tarnwick-guide-popover .driver-popover-description').innerHTML()).toBe(
      '云端工作空间，释放本地算力，7×24 小时执行任务，实现"下线不离线"自动化服务。<br>ps：每日9点抢限量免费内测资格~',
    );
    await page.keyboard.press('ArrowRight');
    await expect.poll(title, LONG).toBe('🎉 安全防护沙箱全新上线');
    expect(await buttons()).toEqual(['跳过引导', '下一步 (2/3)']);
    await page.keyboard.press('Escape');
    await page.mouse.click(900, 500);
    expect(await title()).toBe('🎉 安全防护沙箱全新上线');
    expect(flagText(root)).toBeNull();
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('.tarnwick-guide-popover', { state: 'detached', ...LONG });
    await expect.poll(() => flagText(root), LONG).toBe('{"1.5.0":true}');

    // The rail and the page cache.
    expect(await page.locator('.rail-label').allTextContents()).toEqual(['对话', '技能', '任务', '连接', '设置']);
    await page.fill('.chat-input-page textarea', '整理会议纪要');
    await page.press('.chat-input-page textarea', 'Enter');
    await page.waitForSelector('.chat-index .turn-user-text:has-text("整理会议纪要")', LONG);
    await page.waitForSelector('.input-area-stop', { state: 'detached', ...LONG });
    // The engine names the conversation after its prompt; that name can reach the header after the answer.
    const header = '整理会议纪要';
    await expect.poll(() => page.locator('.chat-index .chat-title').textContent(), LONG).toBe(header);
    const messageFetches = () =>
      app.calls.filter((c) => c.cmd === 'plugin:http|fetch' && /\/session\/[^/]+\/message$/.test(String((c.body as { url?: string }).url))).length;
    const fetchesBefore = messageFetches();

    await page.click('.rail-entry:has-text("任务")');
    await page.waitForFunction(() => location.hash === '#/schedule');
    await page.click('.menu-setting');
    await page.waitForFunction(() => location.hash === '#/setting/account?from=/schedule');
    await page.click('.menu-setting');
    expect(await page.evaluate(() => location.hash)).toBe('#/setting/account?from=/schedule');
    await page.click('.rail-entry:has-text("对话")');
    await page.waitForSelector('.chat-index .turn-user-text:has-text("整理会议纪要")', LONG);
    expect(await page.locator('.chat-index .chat-title').textContent()).toBe(header);
    expect(await page.locator('.rail-entry-active .rail-label').textContent()).toBe('对话');
    expect(messageFetches()).toBe(fetchesBefore);

    // The next start of the front end with the same folder: no tour.
    const reads = () => app.calls.filter((c) => c.cmd === 'plugin:fs|read_text_file').length;
    const readsBefore = reads();
    await page.reload();
    await page.waitForSelector('.chat-input-page textarea', LONG);
    await expect.poll(reads, LONG).toBeGreaterThan(readsBefore);
    // The tour would show within the task in which the read answers; two frames later it is not there.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await page.$('.tarnwick-guide-popover')).toBeNull();
  });

  it('ends the tour at once without its targets, writes the flag and says why; on macOS the rail starts lower', async () => {
    const { root, workspace } = fileRoot();
    const app = await signedIn(root, workspace, {
      initScript: WITHOUT_BADGE,
      systemInfo: { platform: 'macos', arch: 'aarch64', hostname: 'mac', os_version: 'macOS 14.5', kernel_version: '23.5.0', mac_address: '02:00:00:00:00:02' },
    });
    await expect.poll(() => app.logs.some((l) => l.message.includes('[GuideTour] 目标元素未找到，跳过引导')), LONG).toBe(true);
    await expect.poll(() => flagText(root), LONG).toBe('{"1.5.0":true}');
    expect(await app.page.$('.tarnwick-guide-popover')).toBeNull();
    expect(await app.page.locator('.home-rail').evaluate((rail) => getComputedStyle(rail).paddingTop)).toBe('58px');
  });

  it('marks the tour shown when the home shell goes while the tour waits for its targets', async () => {
    const { root, workspace } = fileRoot();
    const app = await signedIn(root, workspace, { initScript: `${WITHOUT_BADGE}\n${NOTE_TARGET_WAIT}` });
    await app.page.waitForFunction(() => (window as unknown as { __guideWaiting?: boolean }).__guideWaiting === true, undefined, LONG);
    await app.page.evaluate(() => (window.location.hash = '#/about'));
    await app.page.waitForSelector('.home-rail', { state: 'detached', ...LONG });
    await expect.poll(() => flagText(root), LONG).toBe('{"1.5.0":true}');
    expect(await app.page.$('.tarnwick-guide-popover')).toBeNull();
  });
});
