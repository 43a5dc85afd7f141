// Settings in the real shell, reached as a user does: the rail's 设置, then the settings menu,
// and back. The account page shows the masked number, the UID and the linked account that the
// stand-in cloud's sign-in answered; its copy icon puts the UID on the desktop clipboard.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { clickWhenThere, placeEngineStandin, signInInShell, startCloudOnBuildPort, startShell, textOf, PATIENCE, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;

let cloud: StandInCloud;
let shell: Shell;

const text = (selector: string) => shell.driver.value<string | null>(`return ${textOf(selector)};`);
const menu = (label: string) =>
  shell.driver.executeSync(`[...document.querySelectorAll('.setting-page .menu-item')].find((m) => m.textContent.trim() === arguments[0]).click(); return null;`, [label]);

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  cloud.setFixture('userSubjects', [{ userId: 'u-1', username: 'nimbrel-小林', customerType: 3 }]);
  shell = await startShell({ prepare: (_home, binDir) => placeEngineStandin(binDir) });
  await signInInShell(shell, cloud, '13912345678');
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
});

describe('settings in the real shell', () => {
  it('opens from the rail on the account page with the number, the UID and the linked account', async () => {
    await clickWhenThere(shell, '.rail-entry.menu-setting');
    await shell.waitFor(`document.querySelector('.account-page .account-uid') !== null`, 'the account page', LONG);
    expect(await shell.driver.value<string>(`return location.hash;`)).toMatch(/^#\/setting\/account/);
    expect(await text('.setting-page .menu-item.active')).toBe('个人账号');
    expect(await text('.account-page .account-value')).toBe('139****5678');
    const uid = await text('.account-page .account-uid');
    expect(uid).toMatch(/^UID：TW\d{6}$/);
    await shell.waitFor(`(${textOf('.account-page .account-linked')}) === 'nimbrel-小林'`, 'the linked account', LONG);
    expect(await text('.account-page .account-customer')).toBe('互联网客户');

    await clickWhenThere(shell, '.account-page .account-copy');
    await shell.waitFor(`[...document.querySelectorAll('.vexlo-message-notice')].some((n) => n.textContent.includes('复制成功'))`, 'the copy toast', LONG);
    expect(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' })).toBe(uid!.slice('UID：'.length));
  });

  it('moves between the pages through the menu and returns to the conversation', async () => {
    for (const [label, page, hash] of [
      ['用量统计', '.usage-page', '#/setting/usage'],
      ['快捷键设置', '.shortcut-page', '#/setting/shortcut'],
      ['消息渠道', '.channel-page', '#/setting/channel'],
      ['个人账号', '.account-page', '#/setting/account'],
    ] as const) {
      await menu(label);
      await shell.waitFor(`document.querySelector('${page}') !== null`, label, LONG);
      expect(await shell.driver.value<string>(`return location.hash;`)).toMatch(new RegExp(`^${hash}`));
      expect(await text('.setting-page .menu-item.active')).toBe(label);
    }
    await clickWhenThere(shell, '.setting-back');
    await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the conversation page', LONG);
  });
});
