// The browser tab of a remote site's conversation in the real shell: the page
// goes through the shell's own relay, with the user's token and device id only
// for the cloud service's origin, and a refreshed token reaches the running relay.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud, StandInRequest } from '../../tools/cloud/cloud.mjs';
import { startRelayOrigin, type Program } from '../test-support/relayPrograms';
import {
  clickWhenThere,
  createRunningSite,
  makeUntil,
  placeEngineStandin,
  sendPrompt,
  signInInShell,
  startCloudOnBuildPort,
  startShell,
  type Shell,
  PATIENCE,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
const until = makeUntil(LONG);
let cloud: StandInCloud;
let origin: Program;
let shell: Shell;
let siteId = '';

const header = (r: StandInRequest, name: string): string | undefined => {
  const value = r.headers[name];
  return Array.isArray(value) ? value.join(', ') : value;
};
const bearerOf = (r: StandInRequest): string | undefined => header(r, 'authorization')?.replace(/^Bearer /, '');
const sitePath = (rest: string): string => `/desktop/remote/${siteId}${rest}`;
const recorded = (rest: string): StandInRequest[] => cloud.requests().filter((r) => r.path === sitePath(rest));
const FRAME_SRC = `document.querySelector('.browser-use-frame')?.getAttribute('src') ?? ''`;

const send = (text: string): Promise<void> => sendPrompt(shell, text);

/** Runs `script` inside the browser tab's frame and answers its value. */
async function inFrame<T>(script: string): Promise<T> {
  await shell.driver.switchToFrame(await shell.driver.findElement('.browser-use-frame'));
  try {
    return await shell.driver.executeSync<T>(script);
  } finally {
    await shell.driver.switchToFrame(null);
  }
}

/** The shown frame's address once it is the relay's form of `path` (with its query); the frame is replaced on each change. */
async function frameShowing(path: string): Promise<string> {
  return shell.waitFor<string>(
    `(() => { const src = ${FRAME_SRC}; return src.replace(/^http:\\/\\/127\\.0\\.0\\.1:\\d+/, '') === ${JSON.stringify(path)} ? src : ''; })()`,
    `the browser tab to show ${path}`,
    LONG,
  );
}

beforeAll(async () => {
  cloud = await startCloudOnBuildPort();
  cloud.setFixture('remoteQualified', true);
  origin = await startRelayOrigin();
  shell = await startShell({ prepare: (_home, binDir) => placeEngineStandin(binDir) });
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);

  // The user's site, created with the signed-in user's token and running at once.
  siteId = await createRunningSite(cloud, '站点一');

  await clickWhenThere(shell, '.site-switcher-trigger');
  await clickWhenThere(shell, `.site-row[data-site-id="${siteId}"] .site-row-main`);
  await shell.waitFor(`document.querySelector('.site-switcher-label')?.textContent === '远端'`, 'the switch to the site', LONG);
  await until(() => recorded('/global/event').length > 0, "the site's event stream");
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, "the site's landing page", LONG);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await origin?.stop();
  await cloud?.close();
});

describe("a remote site's browser tab through the shell's relay", () => {
  it('relays the cloud page with the credentials and another origin without them', async () => {
    const token = bearerOf(recorded('/global/event').at(-1)!);
    const cloudPage = `${cloud.url}${sitePath('/browser/')}?a=1`;
    await send(`[browser ${cloudPage}]`);
    await frameShowing(`${sitePath('/browser/')}?a=1`);
    await until(() => recorded('/browser/style.css').length > 0, "the page's sub-resource");
    expect(await inFrame<string>(`return document.getElementById('remote-browser-page')?.textContent ?? '';`)).toBe('远端浏览器页面');
    const relayed = [...recorded('/browser/'), ...recorded('/browser/style.css')];
    const deviceId = header(relayed[0]!, 'device-id');
    expect(deviceId).toMatch(/\S/);
    expect(relayed.map((r) => [r.path, header(r, 'authorization'), header(r, 'device-id')])).toEqual([
      [sitePath('/browser/'), `Bearer ${token}`, deviceId],
      [sitePath('/browser/style.css'), `Bearer ${token}`, deviceId],
    ]);
    expect(relayed[0]!.query).toEqual({ a: '1' });

    // An origin the agent names that is not the cloud service's gets neither.
    await send(`[browser ${origin.value}/echo]`);
    await frameShowing('/echo?');
    const echo = await until(
      () => inFrame<string>(`return document.body?.innerText ?? '';`).then((text) => (text.includes('"headers"') ? text : undefined)),
      'the echo',
    );
    const fields = (JSON.parse(echo) as { headers: [string, string][] }).headers.map(([name, value]) => [name.toLowerCase(), value]);
    // The relay sends "Bearer " alone; the origin's parser drops the trailing blank, as HTTP lets it.
    expect(fields.filter(([name]) => name === 'authorization' || name === 'device-id')).toEqual([['authorization', 'Bearer']]);
  });

  it("gives the running relay the refreshed token after the cloud revokes the old one", async () => {
    const cloudPage = `${cloud.url}${sitePath('/browser/')}?a=1`;
    const pages = recorded('/browser/').length;
    await send(`[browser ${cloudPage}]`);
    const shown = await frameShowing(`${sitePath('/browser/')}?a=1`);
    const old = await until(() => recorded('/browser/').slice(pages).map(bearerOf).at(-1), 'the cloud page again');

    cloud.revokeAccessTokens();
    const revokedAt = cloud.requests().length;
    // The next cloud call (the switcher's list) meets the revoked token and refreshes.
    await clickWhenThere(shell, '.site-switcher-trigger');
    const fresh = await until(
      () => cloud.requests().slice(revokedAt).map(bearerOf).find((t) => t?.startsWith('at-') && t !== old),
      'a call with the refreshed token',
    );
    await clickWhenThere(shell, '.site-switcher-overlay');
    // The token reaches the relay after the refresh: ask again until a request carries it.
    let next: StandInRequest | undefined;
    for (let attempt = 0; attempt < 20 && !next; attempt++) {
      const before = recorded('/browser/style.css').length;
      await inFrame(`fetch('style.css?n=${attempt}', { cache: 'no-store' }); return null;`);
      await until(() => recorded('/browser/style.css').length > before, "the page's next request");
      next = recorded('/browser/style.css').slice(before).find((r) => bearerOf(r) === fresh);
    }
    expect(next && header(next, 'authorization')).toBe(`Bearer ${fresh}`);
    // The same relay and page: the running relay took the new token.
    expect(await shell.driver.executeSync(`return ${FRAME_SRC};`)).toBe(shown);
  });
});
