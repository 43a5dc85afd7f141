// Application links in chromium as a user meets them: the page from the rail,
// token, e-mail, browser-authorization and browser connections against the
// stand-in engine. No typed token or code reaches a forwarded log line.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { guideShownRoot, type GuideShownRoot } from '../../test-support/guideShown';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the application-link page tests are skipped`);

const MEETING_TOKEN = 'meeting-token-Z9f3';
const LIMIT_TOKEN = 'limit-token-P4k1';
const MAIL_CODES = ['mail-code-A1b2', 'mail-code-C3d4'];
let app: LaunchedApp;
let page: Page;
let space: GuideShownRoot;

interface App {
  appId: string;
  status: string;
}

async function engine<T>(path: string): Promise<T> {
  return (await (await fetch(`${app.backend.state.serverUrl}/application-links/apps${path}`)).json()) as T;
}
const statusOf = async (appId: string) => (await engine<{ apps: App[] }>('')).apps.find((a) => a.appId === appId)?.status;

interface EngineRequest {
  method: string;
  path: string;
  body: unknown;
}
const engineRequests = async (): Promise<EngineRequest[]> =>
  (await (await fetch(`${app.backend.state.serverUrl}/__standin/requests`)).json()) as EngineRequest[];

const message = (text: string) => page.waitForSelector(`.vexlo-message-content:text-is("${text}")`, LONG);
const card = (appId: string) => page.locator(`.connect-page .channel-card[data-app-id="${appId}"]`);

async function openConnectPage(): Promise<void> {
  await page.click('.rail-entry-connect');
  await page.waitForSelector('.connect-page .channel-card[data-app-id="wps"]', LONG);
}

beforeAll(async () => {
  if (!standinBuilt) return;
  space = guideShownRoot();
  const workspace = join(space.root, 'work');
  mkdirSync(workspace);
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: space.root, hash: '#/talk' });
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.rail-entry-connect', LONG);
});

afterAll(async () => {
  await app?.close();
  space?.remove();
});

describe.skipIf(!standinBuilt)('application links in chromium', () => {
  it('shows one card per known application, in the engine\'s order, under a drag-region header', async () => {
    await openConnectPage();
    expect(await page.locator('.connect-page .channel-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-app-id')))).toEqual([
      'tencent-meeting',
      'ctrip-wendao',
      'email',
      'baidu-netdisk',
      'wps',
      'chrome-browser',
    ]);
    expect(await page.locator('.connect-header').getAttribute('data-drag-region')).toBe('');
    expect(await page.locator('.connect-card-button').allTextContents()).toEqual(['连接', '连接', '连接', '连接', '连接', ' 连接 ']);
  });

  it('connects Tencent Meeting with a masked token, switches and disconnects it', async () => {
    await card('tencent-meeting').locator('.connect-card-button').click();
    const dialog = page.locator('.tencent-meeting-modal');
    const field = dialog.locator('.tcd-token input');
    await field.fill(`  ${MEETING_TOKEN}  `);
    expect(await field.getAttribute('type')).toBe('password');
    await dialog.locator('.secret-eye[title="显示"]').click();
    expect(await field.getAttribute('type')).toBe('text');
    await dialog.locator('.tcd-submit').click();
    await message('腾讯会议 连接成功');
    await dialog.locator('.tcd-heading:text-is("腾讯会议已连接")').waitFor(LONG);
    expect(await statusOf('tencent-meeting')).toBe('connected');
    await card('tencent-meeting').locator('.connect-card-switch').waitFor(LONG);
    expect(await card('tencent-meeting').getAttribute('class')).toContain('channel-card--active');

    await dialog.locator('.tcd-done').click();
    await card('tencent-meeting').locator('.connect-card-switch').click();
    await expect.poll(() => statusOf('tencent-meeting'), LONG).toBe('disabled');
    await expect.poll(() => card('tencent-meeting').getAttribute('class'), LONG).not.toContain('channel-card--active');

    await card('tencent-meeting').locator('.connect-card-manage').click();
    await dialog.locator('.tcd-disconnect').click();
    await message('腾讯会议已断开，请重新输入 Token');
    expect(await statusOf('tencent-meeting')).toBe('unconfigured');
    expect(await dialog.locator('.tcd-token input').inputValue()).toBe('');
    await page.click('.tencent-meeting-modal .tcd-cancel');
  });

  it('shows the Ctrip fallback section with the engine\'s prompt when the download is throttled', async () => {
    await card('ctrip-wendao').locator('.connect-card-button').click();
    const dialog = page.locator('.ctrip-wendao-modal');
    await dialog.locator('.tcd-token input').fill(LIMIT_TOKEN);
    await dialog.locator('.tcd-submit').click();
    await message('携程问道下载被限流，已提供人工安装提示词');
    expect(await dialog.locator('.tcd-fallback-text').textContent()).toBe('技能下载被限流');
    expect(await dialog.locator('pre.tcd-prompt').textContent()).toBe('请帮我安装携程问道技能:\n1. 下载技能包\n2. 解压到技能目录');
    await dialog.locator('.tcd-copy-prompt').click();
    await expect.poll(() => app.backend.state.clipboard.text, LONG).toContain('请帮我安装携程问道技能');
    await page.click('.ctrip-wendao-modal .tcd-cancel');
  });

  it('binds two e-mail accounts, the first made the default; the mounted-again page reads "管理" with the tag', async () => {
    await card('email').locator('.connect-card-button').click();
    const dialog = page.locator('.email-connect-modal');
    for (const [index, [address, code]] of [['me@qq.example', MAIL_CODES[0]], ['me@163.example', MAIL_CODES[1]]].entries()) {
      await dialog.locator('.ecm-address input').fill(address!);
      await dialog.locator('.ecm-code input').fill(code!);
      await dialog.locator('.ecm-submit').click();
      await message(index === 0 ? 'QQ邮箱 连接成功' : '网易邮箱 连接成功');
      await expect.poll(() => dialog.locator('.ecm-account').count(), LONG).toBe(index + 1);
    }
    const accounts = (await engine<{ accounts: { email: string; isDefault: boolean }[] }>('/email/accounts')).accounts;
    expect(accounts.map((a) => [a.email, a.isDefault])).toEqual([
      ['me@qq.example', true],
      ['me@163.example', false],
    ]);
    expect(await dialog.locator('.ecm-default').count()).toBe(1);
    await dialog.locator('.ecm-cancel').click();

    await page.click('.rail-entry-talk');
    await openConnectPage();
    await expect.poll(() => card('email').locator('.connect-card-button').textContent(), LONG).toBe('管理');
    expect(await card('email').locator('.connect-card-tag').textContent()).toBe('接入2个');
  });

  it('refuses what is no e-mail address, sets the default, deletes, and says when every provider is bound', async () => {
    await card('email').locator('.connect-card-button').click();
    const dialog = page.locator('.email-connect-modal');
    await expect.poll(() => dialog.locator('.ecm-account').count(), LONG).toBe(2);
    const accounts = async () => (await engine<{ accounts: { accountId: string; email: string; isDefault: boolean }[] }>('/email/accounts')).accounts;

    await dialog.locator('.ecm-address input').fill('not-an-email');
    await dialog.locator('.ecm-code input').fill('mail-code-E5f6');
    await dialog.locator('.ecm-submit').click();
    await message('请输入正确的邮箱地址');
    expect((await accounts()).map((a) => a.email)).toEqual(['me@qq.example', 'me@163.example']);
    expect(await dialog.locator('.ecm-address input').inputValue()).toBe('not-an-email');

    const [qq, netease] = await accounts();
    await dialog.locator(`.ecm-account[data-account-id="${netease!.accountId}"] .ecm-make-default`).click();
    await message('默认邮箱已更新');
    expect((await accounts()).map((a) => [a.email, a.isDefault])).toEqual([
      ['me@qq.example', false],
      ['me@163.example', true],
    ]);

    await dialog.locator(`.ecm-account[data-account-id="${qq!.accountId}"] .ecm-delete`).click();
    expect(await page.locator('.email-delete-text').textContent()).toBe('确认删除 me@qq.example 吗？删除后需要重新授权才能继续使用。');
    await page.locator('.vexlo-modal-confirm-footer button', { hasText: '删除' }).click();
    await message('邮箱账号已删除');
    expect((await accounts()).map((a) => a.email)).toEqual(['me@163.example']);

    // Five providers are free again; bound one by one, the form gives way to the all-bound tip.
    for (let i = 0; i < 5; i += 1) {
      await dialog.locator('.ecm-address input').fill(`box${i}@mail.example`);
      await dialog.locator('.ecm-code input').fill(`mail-code-${i}`);
      await dialog.locator('.ecm-submit').click();
      // Bound once the dialog lists it and has reset its form for the next provider.
      await expect.poll(() => dialog.locator('.ecm-account').count(), LONG).toBe(i + 2);
      if (i < 4) await expect.poll(() => dialog.locator('.ecm-address input').inputValue(), LONG).toBe('');
    }
    expect((await accounts()).length).toBe(6);
    await dialog.locator('.ecm-all-bound').waitFor(LONG);
    expect(await dialog.locator('.ecm-all-bound').textContent()).toBe(' 当前支持的邮箱类型已全部绑定，如需更换账号，请先删除已有绑定。 ');
    expect(await dialog.locator('.ecm-buttons button').allTextContents()).toEqual(['关闭']);
    await dialog.locator('.ecm-cancel').click();
  });

  it('starts the Baidu authorization on opening, sends a 32-character code and starts again after a disconnect', async () => {
    const starts = async () => (await engineRequests()).filter((r) => r.method === 'POST' && r.path.endsWith('/baidu-netdisk/authorization/start')).length;
    const before = await starts();
    await card('baidu-netdisk').locator('.connect-card-button').click();
    const dialog = page.locator('.baidu-pan-modal');
    await expect.poll(starts, LONG).toBe(before + 1);

    await dialog.locator('.bpm-code input').fill(' abc ');
    await dialog.locator('.bpm-submit').click();
    await message('授权码应为 32 位，请检查后重新粘贴');
    const code = 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6';
    await dialog.locator('.bpm-code input').fill(` ${code} `);
    await dialog.locator('.bpm-submit').click();
    await message('百度网盘 连接成功');
    const puts = (await engineRequests()).filter((r) => r.method === 'PUT' && r.path.endsWith('/baidu-netdisk/connection'));
    expect(puts.map((r) => r.body)).toEqual([{ authCode: code, enabled: true }]);
    expect(await dialog.locator('.bpm-account').textContent()).toBe('网盘用户');

    await dialog.locator('.bpm-disconnect').click();
    await message('百度网盘已断开，请重新完成授权');
    await expect.poll(starts, LONG).toBe(before + 2);
    await dialog.locator('.bpm-code').waitFor(LONG);
    await dialog.locator('.bpm-buttons button', { hasText: '取消' }).click();
  });

  it('authorizes WPS in the system browser and turns connected after the polls', async () => {
    await card('wps').locator('.connect-card-button').click();
    const dialog = page.locator('.wps-doc-modal');
    await dialog.locator('.wdm-authorize').click();
    await expect
      .poll(() => app.backend.state.opened.at(-1), LONG)
      .toBe(`${app.backend.state.serverUrl}/application-links/standin/authorize?app=wps`);
    await message('WPS云文档 连接成功');
    await dialog.locator('.wdm-heading:text-is("已连接")').waitFor(LONG);
    expect(await dialog.locator('.wdm-status-text').textContent()).toBe('有效，剩余 2小时');
    await dialog.locator('.wdm-buttons button').first().click();
    await card('wps').locator('.connect-card-switch').waitFor(LONG);
  });

  it('checks the browser connection, shows " 已连接 " and polls its status', async () => {
    await card('chrome-browser').locator('.connect-card-button').click();
    const dialog = page.locator('.chrome-browser-modal');
    expect(await dialog.locator('.cbm-chrome-address').textContent()).toBe('chrome://inspect/#remote-debugging');
    expect(await dialog.locator('.cbm-check').textContent()).toBe('检测连接');
    await dialog.locator('.cbm-check').click();
    await message('浏览器连接成功');
    await card('chrome-browser').locator('.connect-browser-state:text-is(" 已连接 ")').waitFor(LONG);
    expect(await card('chrome-browser').getAttribute('class')).toContain('channel-card--chrome-connected');
    const statusPolls = () =>
      app.calls.filter((c) => c.cmd === 'plugin:http|fetch' && String((c.body as { url?: unknown }).url).endsWith('/chrome-browser/status')).length;
    await expect.poll(statusPolls, LONG).toBeGreaterThan(0);

    await card('chrome-browser').locator('.connect-browser-state').click();
    await dialog.locator('.cbm-pages:text-is("当前打开 3 个标签页")').waitFor(LONG);
  });

  it('wrote none of the typed tokens or codes to a log line', () => {
    const secrets = [MEETING_TOKEN, LIMIT_TOKEN, ...MAIL_CODES, 'mail-code-E5f6', 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6'];
    expect(app.logs.filter((line) => secrets.some((secret) => line.message.includes(secret)))).toEqual([]);
  });
});
