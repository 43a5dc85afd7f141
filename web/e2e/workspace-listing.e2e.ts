// A listing prompt on a workspace of 5,000 files in the real shell: the engine answers the send
// only when its answer is done, long after the page last spoke to the shell, and the workspace
// panel is opened while the agent still reads.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appFolders, IDLE, PATIENCE, sendPrompt, signInInShell, sleep, startApp, textOf, until, type App, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const FILES = 5_000;
// The web view drops the script context it reads the shell's replies with once no message has
// come for 10 s. The held send is answered after a quiet longer than that: the quiet is what this
// test is about, not a wait for something to happen.
const QUIET_MS = 11_500;

let app: App | undefined;
let shell: Shell;

beforeAll(async () => {
  app = await startApp();
  shell = app.shell;
  await signInInShell(shell, app.cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', PATIENCE);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await app?.stop();
});

describe('a listing prompt on a large workspace', () => {
  it('is answered after a long quiet of the page, the workspace panel opened while the agent reads', async () => {
    const running = app!;
    const workspace = appFolders(running.home).workspace;
    mkdirSync(workspace, { recursive: true });
    for (let i = 0; i < FILES; i++) writeFileSync(join(workspace, `file-${String(i).padStart(4, '0')}.txt`), `${i}\n`);

    await sendPrompt(shell, '[held] 列出工作区文件', { scope: '.chat-input-page' });
    const sent = await until(async () => {
      const requests = await running.engineRequests();
      return requests.find((r) => r.method === 'POST' && /^\/session\/[^/]+\/message$/.test(r.path));
    }, 'the send to reach the engine');
    expect(sent.query.directory).toBe(workspace);
    await shell.waitFor(`(${textOf('.session-turn')} ?? '').includes('列出目录')`, 'the list call to show', PATIENCE);

    await sleep(QUIET_MS);
    await shell.driver.click(await shell.driver.findElement('.chat-open-panel-button'));
    await shell.waitFor(`document.querySelector('.chat-open-panel-button') === null && (${textOf('.chat-workspace')} ?? '').includes('文件')`, 'the panel to open', PATIENCE);

    // The send's answer, given when the answer ends, makes the page refresh the balance.
    const balanceAsks = (): number => running.cloud.requests().filter((r) => r.path.endsWith('/credits/exp-credit')).length;
    const asksBefore = balanceAsks();
    await running.releaseEngine();
    await shell.waitFor(`(${textOf('.session-turn .turn-assistant')} ?? '').includes('工作区共有 ${FILES} 个文件。')`, 'the answer', PATIENCE);
    await until(() => balanceAsks() > asksBefore || undefined, 'the send to be answered');
    await shell.waitFor(IDLE, 'the answer to end', PATIENCE);
    expect(shell.crashes()).toEqual([]);
  });
});
