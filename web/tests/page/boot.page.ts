// The built front end booting in chromium against the test back end, with the
// stand-in engine as a real child process.
import { existsSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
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
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the boot page tests are skipped`);

const names = (a: LaunchedApp) =>
  a.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:log') && !c.startsWith('plugin:http|fetch_'));

describe.skipIf(!standinBuilt)('boot in chromium', () => {
  it('reaches the application frame from an empty configuration, asking the real engine for its health', async () => {
    app = await launchApp({ config: null });
    await signInOnPage(app);
    await app.page.waitForSelector('#app-frame', LONG);
    expect(names(app).slice(0, 8)).toEqual([
      'get_system_info',
      'get_config',
      'init_device_id',
      'get_config',
      'fetch_and_merge_remote_config',
      'start_engine',
      'get_server_url',
      'plugin:http|fetch',
    ]);
    expect(app.engine()?.exitCode).toBeNull();
    expect(app.backend.state.startupFailure).toBeNull();
    expect(await app.page.textContent('.chat-input-greeting', LONG)).toBe('Hi，我是 Tarnwick');
    expect(app.page.url()).toContain('#/talk');
  });

  it('shows the error card for a failed engine start, exports, and reaches the frame on retry', async () => {
    app = await launchApp({ handlers: { start_engine: () => Promise.reject('engine 可执行文件不存在') } });
    await app.page.waitForSelector('[data-boot-step="error"]');
    expect(await app.page.textContent('.boot-error-message')).toBe('engine 可执行文件不存在');
    expect(app.backend.state.startupFailure).toMatchObject({ kind: 'engine_start_failed', message: 'engine 可执行文件不存在' });
    expect(app.logs.some((l) => l.level === 5 && l.message.startsWith('Bootstrap 失败 engine 可执行文件不存在'))).toBe(true);

    await app.page.click('.boot-export');
    await app.page.waitForSelector('.boot-exported');
    expect(await app.page.textContent('.vexlo-message')).toContain('诊断包已导出');
    expect(app.calls.find((c) => c.cmd === 'show_in_folder')?.body).toEqual({ path: app.backend.state.exports[0] });

    app.backend.handle('start_engine', app.startEngine);
    await app.page.click('.boot-retry');
    await signInOnPage(app);
    await app.page.waitForSelector('#app-frame', LONG);
    expect(app.engine()?.exitCode).toBeNull();
  });
});
