// Messaging channels in chromium as a user meets them: the settings page reached
// from the app's own menu, bots of the three channels connected, listed, switched,
// deleted and bound to personas against the stand-in engine, then a Feishu bot
// saved on a remote site through the stand-in cloud. Neither secret reaches a
// forwarded log line.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the channel page tests are skipped`);

const LOCAL_SECRET = 'feishu-secret-Q7x9Local';
const REMOTE_SECRET = 'feishu-secret-K2p8Remote';
let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;

interface Bot {
  botId: string;
  appId?: string;
  enabled: boolean;
  source?: string;
}

async function engine<T>(path: string): Promise<T> {
  return (await (await fetch(`${app.backend.state.serverUrl}${path}`)).json()) as T;
}
const bots = async (channel: string) => (await engine<{ bots: Bot[] }>(`/${channel}/bots`)).bots;
const bindings = async () => (await engine<{ bindings: { avatarId: string; match: { channel: string; accountId: string } }[] }>('/avatar/bindings/list')).bindings;

const message = (text: string) => page.waitForSelector(`.vexlo-message-content:text-is("${text}")`, LONG);
const card = (channel: string) => page.locator(`.channel-card[data-channel="${channel}"]`);
const form = '.channel-binding-form';

async function openChannelSettings(): Promise<void> {
  await page.click('.menu-setting');
  await page.click('[data-route="settingChannel"]');
  await page.waitForSelector('.channel-page .channel-card', LONG);
}

async function addFeishuManually(appId: string, secret: string): Promise<void> {
  await card('feishu').locator('.channel-card-action').click();
  await page.waitForSelector(`${form} .cbf-feishu`, LONG);
  await page.locator(`${form} .vexlo-tabs-tab:has-text("手动配置")`).click();
  await page.fill(`${form} .cbf-feishu-app-id input`, appId);
  await page.fill(`${form} .cbf-feishu-secret input`, secret);
  await page.click(`${form} .cbf-submit`);
}

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  await standIn('reset');
  await standIn('fixture', { name: 'remoteReadyAfterMs', value: null });
  await standIn('fixture', { name: 'remoteQuota', value: { startsAt: '10:00:00', startsIn: 0, remainingQuota: 3 } });
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk' });
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('messaging channels in chromium', () => {
  it('shows the three channels from the settings menu, each without a persona yet', async () => {
    await openChannelSettings();
    expect(await page.locator('.channel-page-title').textContent()).toBe('消息渠道');
    expect(await page.locator('.channel-card-label').allTextContents()).toEqual(['飞书', '企业微信', '微信']);
    expect(await page.locator('.channel-card-action').allTextContents()).toEqual([' 添加 ', ' 添加 ', ' 添加 ']);
    await expect.poll(() => page.locator('.channel-card-empty').count(), LONG).toBe(3);
  });

  it('saves a Feishu bot by hand: a refused app id first, then the bot bound to the default persona', async () => {
    await addFeishuManually('bad-app', LOCAL_SECRET);
    await message('APP ID 无效，请检查后重试');
    await page.fill(`${form} .cbf-feishu-app-id input`, 'cli_manual_1');
    await page.click(`${form} .cbf-submit`);
    await message('飞书配置已保存');
    await page.waitForSelector(form, { state: 'hidden', ...LONG });
    expect(await bots('feishu')).toMatchObject([{ botId: 'cli_manual_1', appId: 'cli_manual_1', enabled: true, source: 'manual' }]);
    expect(JSON.stringify(await bots('feishu'))).not.toContain(LOCAL_SECRET);
    expect(await bindings()).toEqual([{ avatarId: 'default', match: { channel: 'feishu', accountId: 'cli_manual_1' } }]);
    await expect.poll(() => card('feishu').locator('.companion-avatar').textContent(), LONG).toBe('T');
  });

  it('lists it, copies its App ID, switches it off and deletes it with its binding', async () => {
    await card('feishu').locator('.channel-card-more').click();
    const entry = page.locator('.channel-bindings-list .cbl-entry');
    await entry.waitFor(LONG);
    expect(await entry.locator('.cbl-name').textContent()).toBe('Tarnwick');
    expect(await entry.locator('.cbl-id').textContent()).toBe('cli_manual_1');
    expect(await entry.locator('.channel-status').textContent()).toBe('运行中');
    await entry.locator('.cbl-copy').click();
    await expect.poll(() => app.backend.state.clipboard.text, LONG).toBe('cli_manual_1');

    await entry.locator('.cbl-switch').click();
    await expect.poll(async () => (await bots('feishu'))[0]?.enabled, LONG).toBe(false);
    await expect.poll(() => entry.locator('.channel-status').textContent(), LONG).toBe('已停用');

    await entry.locator('.cbl-delete').click();
    await page.waitForSelector('.vexlo-modal-confirm-title:text-is("确定删除该渠道配置吗?")', LONG);
    expect(await page.locator('.channel-delete-text').textContent()).toBe('此操作将删除 Tarnwick 的 飞书 绑定,相关定时任务可能失效。');
    await page.locator('.vexlo-modal-confirm-footer button').last().click();
    await message('已删除');
    await page.waitForSelector('.cbl-empty:has-text("当前渠道还没有绑定分身")', LONG);
    expect([await bots('feishu'), await bindings()]).toEqual([[], []]);
    await page.locator('.channel-bindings-list .vexlo-modal-close').click();
  });

  it('connects a WeCom bot by QR installation after the second wait', async () => {
    await card('wecom').locator('.channel-card-action').click();
    await page.locator(`${form} .cbf-wecom .vexlo-tabs-tab:has-text("扫码接入")`).click();
    await page.locator(`${form} .cbf-wecom .cbf-generate`).click();
    const qr = page.locator(`${form} .cbf-wecom .cbf-qr`);
    await qr.waitFor(LONG);
    expect(await qr.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    expect(await qr.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(220);
    await message('企业微信接入成功');
    const [installed] = await bots('wecom');
    expect(installed).toMatchObject({ enabled: true, source: 'installer' });
    expect(await bindings()).toEqual([{ avatarId: 'default', match: { channel: 'wecom', accountId: installed!.botId } }]);
    await card('wecom').locator('.companion-avatar').waitFor(LONG);
  });

  it('binds WeChat by QR login; the card then offers " 已配置 "', async () => {
    await card('weixin').locator('.channel-card-action').click();
    await page.waitForSelector(`${form} .cbf-weixin`, LONG);
    await page.click(`${form} .cbf-submit`);
    await message('微信接入成功');
    await expect.poll(() => card('weixin').locator('.channel-card-action').textContent(), LONG).toBe(' 已配置 ');
    const [account] = await bots('weixin');
    expect((await bindings()).at(-1)).toEqual({ avatarId: 'default', match: { channel: 'weixin', accountId: (account as Bot & { accountId: string }).accountId } });
  });

  it('saves a Feishu bot on a remote site through the cloud; no log line holds either secret', async () => {
    await page.click('.setting-back');
    await page.click('.site-switcher-trigger');
    await page.click('.site-create');
    await page.click('.remote-site-welcome .rsw-apply:has-text("领取内测资格"):not([disabled])');
    await page.fill('.remote-site-form .rsf-name input', '渠道站点');
    await page.click('.remote-site-form .rsf-submit');
    await message('远端站点创建成功');
    const siteId = ((await standIn('remote-sites')) as { remoteId: string }[])[0]!.remoteId;
    await standIn('remote-site', { remoteId: siteId, changes: { status: 'READY' } });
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
    // The switch ends by opening the stream to the site and then the home page: wait for both.
    const streamed = async () =>
      ((await standIn('requests')) as { path: string }[]).some((r) => r.path === `/desktop/remote/${siteId}/global/event`);
    await expect.poll(streamed, LONG).toBe(true);
    await expect.poll(() => page.evaluate(() => location.hash), LONG).toBe('#/talk');

    await openChannelSettings();
    // The site's engine has its own channels: nothing of the local ones shows.
    await expect.poll(() => page.locator('.channel-card-empty').count(), LONG).toBe(3);
    await addFeishuManually('cli_remote_1', REMOTE_SECRET);
    await message('飞书配置已保存');
    const sent = ((await standIn('requests')) as { method: string; path: string; body: unknown }[]).find(
      (r) => r.method === 'POST' && r.path === `/desktop/remote/${siteId}/feishu/bots/cli_remote_1/config`,
    );
    expect(sent?.body).toEqual({ enabled: true, appId: 'cli_remote_1', appSecret: REMOTE_SECRET, source: 'manual' });
    await expect.poll(() => card('feishu').locator('.companion-avatar').count(), LONG).toBe(1);

    const leaked = app.logs.filter((line) => line.message.includes(LOCAL_SECRET) || line.message.includes(REMOTE_SECRET));
    expect(leaked).toEqual([]);
    // The remote save went through the logging cloud client: its line is there, redacted.
    await expect
      .poll(() => app.logs.some((line) => line.message.includes('cli_remote_1') && line.message.includes('***')), LONG)
      .toBe(true);
  });
});
