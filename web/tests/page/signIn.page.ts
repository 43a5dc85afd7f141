// Signing in against the stand-in cloud in chromium: from an empty configuration,
// by refresh on a second launch, after a refused refresh, and signing out.
import { existsSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppConfig } from '../../src/api/types';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

let app: LaunchedApp | undefined;
beforeEach(async () => {
  await standIn('reset');
});
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const standinBuilt = existsSync(ENGINE_STANDIN);

describe.skipIf(!standinBuilt)('sign-in in chromium', () => {
  it('signs in from an empty configuration, keeps the secrets out of the log, and signs in by refresh on the next launch', async () => {
    app = await launchApp({ config: null });
    const code = await signInOnPage(app);
    await app.page.waitForSelector('#app-frame', LONG);
    const record = app.backend.state.config as AppConfig;
    expect(record.token).toMatch(/^at-/);
    expect(record.refreshToken).toMatch(/^rt-/);
    expect(record.phoneMask).toBe('138****8000');
    const captcha = ((await standIn('requests')) as { path: string }[]).filter((r) => r.path.endsWith('/auth/captcha'));
    expect(captcha).toHaveLength(1);
    expect(((await standIn('codes')) as { phone: string }[])[0]!.phone).toBe('13800138000');
    const log = app.logs.map((l) => l.message).join('\n');
    for (const secret of [record.token!, record.refreshToken!, code]) expect(log).not.toContain(secret);

    await app.close();
    app = await launchApp({ config: record });
    await app.page.waitForSelector('#app-frame', LONG);
    expect(await app.page.$('.login-page')).toBeNull();
    expect((app.backend.state.config as AppConfig).refreshToken).not.toBe(record.refreshToken);
  });

  it('shows the sign-in page when the stored refresh token is refused and completes after signing in', async () => {
    app = await launchApp({ config: null });
    await signInOnPage(app);
    await app.page.waitForSelector('#app-frame', LONG);
    const record = app.backend.state.config as AppConfig;
    await app.close();
    await standIn('revoke-refresh');
    app = await launchApp({ config: record });
    await signInOnPage(app);
    await app.page.waitForSelector('#app-frame', LONG);
  });

  it('"退出登录" on the account page leads to the sign-in page with blanked tokens', async () => {
    app = await launchApp({ config: null });
    await signInOnPage(app);
    await app.page.waitForSelector('#app-frame', LONG);
    await app.page.evaluate(() => (window.location.hash = '#/setting/account'));
    await app.page.click('.account-logout');
    await app.page.waitForSelector('.login-page', LONG);
    expect(app.backend.state.config).toMatchObject({ token: '', refreshToken: '' });
  });
});
