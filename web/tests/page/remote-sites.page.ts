// Remote sites in chromium as a user meets them: claiming the beta qualification,
// creating a site, switching to it and conversing there (the site's engine behind
// the stand-in cloud), the relayed browser page, the life cycle, the version
// rule and switching back to the local engine.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, STAND_IN_CLOUD_URL, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the remote-site page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;
let siteId = '';

interface Recorded {
  method: string;
  path: string;
  headers: Record<string, string | undefined>;
  body: unknown;
}

const requests = async () => (await standIn('requests')) as Recorded[];
const siteRequests = async (rest: string) => (await requests()).filter((r) => r.path === `/desktop/remote/${siteId}${rest}`);
const siteManagerRequests = async (method: string, rest: string) =>
  (await requests()).filter((r) => r.method === method && r.path === `/desktop/manager/remotes/${siteId}${rest}`);
const message = (text: string) => page.waitForSelector(`.vexlo-message-content:text-is("${text}")`, LONG);
const row = () => page.locator(`.site-row[data-site-id="${siteId}"]`);

async function openSwitcher(): Promise<void> {
  if (!(await page.locator('.site-switcher-menu').isVisible())) await page.click('.site-switcher-trigger');
  await page.waitForSelector('.site-switcher-menu', LONG);
}

async function closeSwitcher(): Promise<void> {
  if (await page.locator('.site-switcher-overlay').isVisible()) await page.click('.site-switcher-overlay', { position: { x: 600, y: 400 } });
}

/** Reopens the switcher until the site's tag reads `text` (each opening reloads the list). */
async function waitForTag(text: string): Promise<void> {
  await expect
    .poll(async () => {
      await closeSwitcher();
      await openSwitcher();
      return row().locator('.site-status').textContent();
    }, LONG)
    .toBe(text);
}

async function send(text: string): Promise<void> {
  const composer = (await page.locator('.talk-composer textarea').count()) > 0 ? '.talk-composer' : '.chat-input-page';
  await page.fill(`${composer} textarea`, text);
  await page.press(`${composer} textarea`, 'Enter');
}

const startCalls = () => app.calls.filter((c) => c.cmd.includes('vnc_proxy')).map((c) => ({ cmd: c.cmd, ...c.body }));

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  await standIn('reset');
  await standIn('fixture', { name: 'remoteReadyAfterMs', value: null });
  await standIn('fixture', { name: 'remoteQuota', value: { startsAt: '10:00:00', startsIn: 2000, remainingQuota: 3 } });
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk', relayBaseUrl: STAND_IN_CLOUD_URL });
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.site-switcher-trigger', LONG);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('remote sites in chromium', () => {
  it('claims the qualification after the countdown and creates "站点一" from a padded name', async () => {
    expect(await page.locator('.site-switcher-label').textContent()).toBe('本地');
    await openSwitcher();
    expect(await page.locator('.site-switcher-menu').evaluate((m) => (m as HTMLElement).style.width)).toBe('144px');
    await page.click('.site-create');
    await page.waitForSelector('.remote-site-welcome .rsw-countdown', LONG);
    expect(await page.locator('.remote-site-welcome .rsw-apply').textContent()).toContain('今日活动暂未开始');
    expect(await page.locator('.remote-site-welcome .rsw-apply').isDisabled()).toBe(true);
    await expect.poll(() => page.locator('.rsw-starts-at').textContent(), LONG).toBe('10:00');
    // The hand-out starts: at zero the dialog asks for the quota again.
    await standIn('fixture', { name: 'remoteQuota', value: { startsAt: '10:00:00', startsIn: 0, remainingQuota: 3 } });
    await page.waitForSelector('.remote-site-welcome .rsw-apply:has-text("领取内测资格"):not([disabled])', LONG);
    expect(await page.locator('.rsw-remaining').textContent()).toBe('3');
    expect(app.backend.state.config?.remoteWelcomeShown).toBe(true);

    await page.click('.remote-site-welcome .rsw-apply');
    await message('领取内测资格成功');
    await page.waitForSelector('.remote-site-form .vexlo-alert', LONG);

    await page.fill('.remote-site-form .rsf-name input', '   ');
    await page.click('.remote-site-form .rsf-submit');
    await page.waitForSelector('.remote-site-form :text("请输入站点名称")', LONG);
    expect((await requests()).some((r) => r.method === 'POST' && r.path === '/desktop/manager/remotes')).toBe(false);

    await page.fill('.remote-site-form .rsf-name input', '  站点一  ');
    await page.click('.remote-site-form .rsf-submit');
    await message('远端站点创建成功');
    const created = (await requests()).find((r) => r.method === 'POST' && r.path === '/desktop/manager/remotes');
    expect(created?.body).toEqual({ remoteName: '站点一' });
    siteId = ((await standIn('remote-sites')) as { remoteId: string }[])[0]!.remoteId;

    await openSwitcher();
    expect(await row().locator('.site-name').textContent()).toContain('站点一');
    expect(await row().locator('.site-status').textContent()).toBe('启动运行时');
    await standIn('remote-site', { remoteId: siteId, changes: { status: 'READY' } });
    await waitForTag('运行中');
    expect(await page.locator('.site-switcher-menu').evaluate((m) => (m as HTMLElement).style.width)).toBe('212px');
  });

  it('switches to the site: rail, settings, personas, a conversation and its files go to the site', async () => {
    await row().locator('.site-row-main').click();
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('远端');
    expect(await page.locator('.rail-entry-skills').count()).toBe(0);
    expect(await page.locator('.rail-entry-connect').count()).toBe(0);
    await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
    await expect.poll(async () => (await siteRequests('/global/event')).length, LONG).toBeGreaterThan(0);
    const stream = (await siteRequests('/global/event')).at(-1)!;
    expect(stream.headers['sandbox-id']).toBe(siteId);
    expect(stream.headers['service-version']).toBe('1.5.0');
    expect(stream.headers['device-id']).toBeUndefined();

    await send('[write r.md] # 远端');
    await page.waitForSelector('.session-turn :text("已写入")', LONG);
    const createdSession = (await siteRequests('/session')).find((r) => r.method === 'POST');
    expect(createdSession?.headers.authorization).toMatch(/^Bearer at-/);
    expect(createdSession?.headers['service-version']).toBe('1.14.0');
    expect(createdSession?.headers['device-id']).toBeUndefined();
    const tree = page.locator('.file-tree .vexlo-tree-node', { hasText: 'r.md' });
    await tree.first().waitFor(LONG);
    await tree.first().click();
    await expect.poll(() => page.locator('.file-preview-markdown h1').textContent(), LONG).toBe('远端');
    const download = (await requests()).find((r) => r.path === '/desktop/agent/files/download') as (Recorded & { query: Record<string, string> }) | undefined;
    expect(download?.query).toEqual({ sid: siteId, file: '/r.md' });
    expect(download?.headers.authorization).toMatch(/^Bearer at-/);

    await page.click('.menu-setting');
    await page.waitForSelector('[data-route]', LONG);
    expect(await page.locator('[data-route="settingEvolution"]').count()).toBe(0);
    await page.click('.rail-entry-talk');
  });

  it('relays the site\'s browser page with the credentials, and another origin without them', async () => {
    const token = (await siteRequests('/global/event')).at(-1)!.headers.authorization!.slice('Bearer '.length);
    await send(`[browser ${STAND_IN_CLOUD_URL}/desktop/remote/${siteId}/browser/?a=1]`);
    await expect
      .poll(() => startCalls().at(-1), LONG)
      .toEqual({ cmd: 'start_vnc_proxy', targetOrigin: STAND_IN_CLOUD_URL, token, deviceId: app.backend.state.config?.deviceId });
    const frame = page.frameLocator('.browser-use-frame');
    await expect.poll(() => frame.locator('#remote-browser-page').textContent(), LONG).toBe('远端浏览器页面');
    expect(await page.locator('.browser-use-frame').getAttribute('src')).toBe(`${STAND_IN_CLOUD_URL}/desktop/remote/${siteId}/browser/?a=1`);

    const before = startCalls().length;
    await send('[browser http://127.0.0.1:9/x]');
    await expect.poll(() => startCalls().slice(before), LONG).toEqual([
      { cmd: 'stop_vnc_proxy' },
      { cmd: 'start_vnc_proxy', targetOrigin: 'http://127.0.0.1:9', token: '', deviceId: '' },
    ]);
  });

  it('keeps the selected site from being paused or deleted; back on "本地" the local engine answers', async () => {
    await openSwitcher();
    expect(await row().locator('.site-button-delete').isDisabled()).toBe(true);
    expect(await row().locator('.site-button-pause').isDisabled()).toBe(true);
    await page.click('.site-local');
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('本地');
    await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
    const localStream = () =>
      app.calls.filter((c) => c.cmd === 'plugin:http|fetch' && String((c.body as { url?: unknown }).url).endsWith('/global/event')).at(-1)?.body as
        | { url: string; headers: [string, string][] }
        | undefined;
    await expect.poll(() => localStream()?.url, LONG).toBe(`${app.backend.state.serverUrl}/global/event`);
    const headers = Object.fromEntries(localStream()!.headers);
    expect(headers['device-id']).toBe(app.backend.state.config?.deviceId);
    expect(headers['sandbox-id']).toBeUndefined();
  });

  it('pauses and resumes with their messages', async () => {
    await openSwitcher();
    await row().locator('.site-button-pause').click();
    await message('站点已暂停');
    await waitForTag('已暂停');
    expect(await row().locator('.site-button').evaluateAll((b) => b.map((x) => x.className.split(' ').pop()))).toEqual([
      'site-button-edit',
      'site-button-delete',
      'site-button-resume',
    ]);
    await row().locator('.site-button-resume').click();
    await message('站点已恢复');
    await waitForTag('运行中');
  });

  it('renames the site, and says so when a pause or a resume fails', async () => {
    await openSwitcher();
    await row().locator('.site-button-edit').click();
    await page.waitForSelector('.remote-site-form .vexlo-modal-header-inner:text-is("编辑远端站点")', LONG);
    expect(await page.locator('.remote-site-form .rsf-name input').inputValue()).toBe('站点一');
    await page.fill('.remote-site-form .rsf-name input', ' 站点二 ');
    await page.click('.remote-site-form .rsf-submit');
    await message('站点名称已更新');
    expect((await siteManagerRequests('PUT', '/rename')).at(-1)?.body).toEqual({ remoteName: '站点二' });
    await openSwitcher();
    await expect.poll(() => row().locator('.site-name').textContent(), LONG).toContain('站点二');

    await standIn('fail', { method: 'PUT', path: `/desktop/manager/remotes/${siteId}/pause`, status: 500 });
    await row().locator('.site-button-pause').click();
    await message('暂停站点失败');
    await waitForTag('运行中');
    await row().locator('.site-button-pause').click();
    await message('站点已暂停');
    await waitForTag('已暂停');
    await standIn('fail', { method: 'PUT', path: `/desktop/manager/remotes/${siteId}/resume`, status: 500 });
    await row().locator('.site-button-resume').click();
    await message('恢复站点失败');
    await waitForTag('已暂停');
    await row().locator('.site-button-resume').click();
    await message('站点已恢复');
    await waitForTag('运行中');
  });

  it('goes back to local when the selected site turns too new, and disables its row', async () => {
    await row().locator('.site-row-main').click();
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('远端');
    await standIn('remote-site', { remoteId: siteId, changes: { remoteSiteVersion: '1.6.0' } });
    await openSwitcher();
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('本地');
    expect(await row().getAttribute('aria-disabled')).toBe('true');
    await row().hover();
    await page.waitForSelector(':text("当前客户端版本低于该远端站点，请更新客户端")', LONG);
    await standIn('remote-site', { remoteId: siteId, changes: { remoteSiteVersion: null } });
  });

  it('reconnects the stream to the selected site after signing out and in again', async () => {
    await closeSwitcher();
    await openSwitcher();
    await row().locator('.site-row-main').click();
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('远端');
    await expect.poll(async () => (await siteRequests('/global/event')).length, LONG).toBeGreaterThan(0);
    await page.click('.menu-setting');
    await page.click('.account-logout');
    const before = (await siteRequests('/global/event')).length;
    await signInOnPage(app);
    await expect.poll(async () => (await siteRequests('/global/event')).length, LONG).toBeGreaterThan(before);
    const stream = (await siteRequests('/global/event')).at(-1)!;
    expect([stream.headers['sandbox-id'], stream.headers['device-id']]).toEqual([siteId, undefined]);
    await openSwitcher();
    await page.click('.site-local');
    await expect.poll(() => page.locator('.site-switcher-label').textContent(), LONG).toBe('本地');
  });

  it('deletes the site through the confirmation; a new site then goes straight to the form', async () => {
    await closeSwitcher();
    await openSwitcher();
    await row().locator('.site-button-delete').click();
    await page.waitForSelector('.vexlo-modal-confirm-title:text-is("是否删除远端站点")', LONG);
    expect(await page.locator('.site-delete-text span').evaluate((s) => getComputedStyle(s).color)).toBe('rgb(230, 58, 46)');
    // A refusal without a text of its own: the dialog's own words, and the confirmation stays to be tried again.
    await standIn('fail', { method: 'DELETE', path: `/desktop/manager/remotes/${siteId}`, status: 500, body: { detail: '' } });
    const ok = page.locator('.vexlo-modal-confirm-footer button').last();
    await ok.click();
    await message('删除失败');
    await expect.poll(() => ok.evaluate((b) => b.classList.contains('vexlo-btn-loading')), LONG).toBe(false);
    await ok.click();
    await message('站点已删除');
    await openSwitcher();
    await page.waitForSelector('.site-create', LONG);
    // Qualified, and the welcome was shown once: straight to the form.
    await page.click('.site-create');
    await page.waitForSelector('.remote-site-form .rsf-name input', LONG);
    expect(await page.locator('.remote-site-welcome').isVisible()).toBe(false);
    await standIn('fail', { method: 'POST', path: '/desktop/manager/remotes', status: 500, body: { detail: '' } });
    await page.fill('.remote-site-form .rsf-name input', '站点三');
    await page.click('.remote-site-form .rsf-submit');
    await message('创建失败，请稍后重试');
    expect(await page.locator('.remote-site-form .rsf-name input').inputValue()).toBe('站点三');
    await page.click('.remote-site-form .rsf-cancel');
  });
});
