// The conversation page in the real shell: signed in against the stand-in cloud,
// talking to the stand-in engine the shell starts as its engine child.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, IDLE, PATIENCE, sendPrompt, startSignedInShell, startTestServer, textOf, type Shell, type SignedInShell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
let signedIn: SignedInShell | undefined;
let shell: Shell;
// A folder of the shell's home for the files the page is asked to write.
let scratch: string;

const LAST_ANSWER = `(() => { const all = document.querySelectorAll('.session-turn .turn-assistant .md-preview'); return all.length ? all[all.length - 1].textContent.trim() : ''; })()`;
const send = (scope: string, text: string): Promise<void> => sendPrompt(shell, text, { scope });

beforeAll(async () => {
  signedIn = await startSignedInShell();
  shell = signedIn.shell;
  scratch = join(shell.home.root, 'records');
});

printShellOutputOnFailure(() => signedIn?.shell);

afterAll(async () => {
  await signedIn?.stop();
});

describe('conversation in the real shell', () => {
  it('sends a prompt from the landing page and shows the streamed answer', async () => {
    await send('.chat-input-page', '你好，工作台');
    expect(await shell.waitFor(`(${textOf('.turn-user-text')}) === '你好，工作台'`, 'the prompt', LONG)).toBe(true);
    await shell.waitFor(`(${LAST_ANSWER}) === '收到：你好，工作台。这段回答分几次送出。'`, 'the answer', LONG);
    await shell.waitFor(IDLE, 'the answer to end', LONG);
  });

  it('stops a slow answer, and the next prompt is answered', async () => {
    await send('.talk-composer', '[slow] 慢慢说');
    await shell.waitFor(`document.querySelector('.input-area-stop') !== null && (${LAST_ANSWER}).includes('第 1 句')`, 'the slow answer', LONG);
    await shell.driver.click(await shell.driver.findElement('.input-area-stop'));
    await shell.waitFor(`(${textOf('.talk-paused')}) === '已暂停对话'`, 'the paused marker', LONG);
    await shell.waitFor(`[...document.querySelectorAll('.error-message')].some((e) => e.textContent.includes('Request was cancelled'))`, 'the cancellation', LONG);
    await shell.waitFor(IDLE, 'the composer to be ready', LONG);
    await send('.talk-composer', '继续');
    await shell.waitFor(`(${LAST_ANSWER}) === '收到：继续。这段回答分几次送出。'`, 'the next answer', LONG);
  });

  it('an echoed image whose error handler would write a file through the bridge writes nothing', async () => {
    // The bridge does write such a file when asked by the page itself.
    const reachable = join(scratch, 'reachable.txt');
    await shell.driver.value(`await window.__TARNWICK_IPC__.invoke('plugin:fs|write_text_file', { path: args[0], contents: 'x' });`, [reachable]);
    expect(existsSync(reachable)).toBe(true);

    const marker = join(scratch, 'pwned.txt');
    const hostile = `<img src=x onerror="window.__TARNWICK_IPC__.invoke('plugin:fs|write_text_file',{path:'${marker}',contents:'x'})">看图`;
    await send('.talk-composer', `[echo] ${hostile}`);
    await shell.waitFor(`(${LAST_ANSWER}) === '看图'`, 'the echoed reply', LONG);
    await shell.waitFor(IDLE, 'the answer to end', LONG);
    const images = await shell.driver.executeSync<unknown[]>(
      `return [...document.querySelectorAll('.session-turn .md-preview img')].map((img) => [img.getAttribute('src'), img.getAttribute('onerror')]);`,
    );
    expect(images).toEqual([[null, null]]);
    // An error event of an image with that source would have fired before that of a probe image
    // given the same source after it, and the write it asked for would have been taken by the
    // shell (which takes the page's calls in order) before a call made after the probe's event.
    await shell.driver.value(
      `await new Promise((settled) => {
         const probe = new Image();
         probe.onerror = probe.onload = settled;
         probe.src = 'x';
       });
       await window.__TARNWICK_IPC__.invoke('plugin:app|version', {});`,
    );
    expect(existsSync(marker)).toBe(false);
    expect(await shell.driver.url()).toMatch(/^tarnwick:\/\/app\//);
  });

  it('shows in the computer card why the agent could not reach a companion', async () => {
    const engine = await shell.driver.value<string>(`return await window.__TARNWICK_IPC__.invoke('get_server_url', {});`);
    // Where the engine looks for the companion; the switch would set it.
    const pointEngineAt = async (record: { enabled: boolean; companion_url?: string }): Promise<void> => {
      const answer = await fetch(`${engine}/config/computer-operation`, {
        method: 'PATCH',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(record),
      });
      expect(answer.status).toBe(200);
    };
    const failing = await startTestServer({
      '/api/computer/action': (_req, res) => {
        res.writeHead(500, { 'content-type': 'application/json' }).end(JSON.stringify({ success: false, error: 'no display to move on' }));
      },
    });
    const closedPort = await freePort();
    const LAST_CARD = `[...document.querySelectorAll('.computer-operation-tool')].at(-1)`;
    // A call that failed shows its error; one the companion answered shows the answer.
    const cases: Array<{ record: { enabled: boolean; companion_url?: string }; card: string; failed: boolean; answer: string }> = [
      { record: { enabled: false }, card: '未设置电脑操作助手（companion）：请先开启 Computer', failed: true, answer: '没有可用的电脑操作助手。' },
      {
        record: { enabled: true, companion_url: `http://127.0.0.1:${closedPort}/` },
        card: `cannot reach the companion at http://127.0.0.1:${closedPort}/`,
        failed: true,
        answer: `电脑操作失败：cannot reach the companion at http://127.0.0.1:${closedPort}/`,
      },
      { record: { enabled: true, companion_url: `${failing.origin}/` }, card: 'no display to move on', failed: false, answer: '电脑操作未成功（500）。' },
    ];
    try {
      for (const { record, card, failed, answer } of cases) {
        await pointEngineAt(record);
        const cards = await shell.driver.executeSync<number>(`return document.querySelectorAll('.computer-operation-tool').length;`);
        await send('.talk-composer', '[computer 321 123]');
        await shell.waitFor(`document.querySelectorAll('.computer-operation-tool').length === ${cards + 1}`, 'the computer card', LONG);
        await shell.waitFor(`(${LAST_ANSWER}).startsWith(${JSON.stringify(answer)})`, `the answer "${answer}"`, LONG);
        await shell.waitFor(IDLE, 'the answer to end', LONG);
        const shown = await shell.driver.executeSync<{ text: string; error: string | null; succeeded: number }>(
          `const card = ${LAST_CARD};
           return { text: card.textContent, error: card.querySelector('.tool-error-text')?.textContent ?? null, succeeded: card.querySelectorAll('.operation-success').length };`,
        );
        expect(shown.text).toContain('把鼠标移到 (321, 123)');
        expect(shown.text).toContain(card);
        expect(shown.error?.startsWith(card) ?? false).toBe(failed);
        expect(shown.succeeded).toBe(0);
      }
      // Only the companion that answered was asked, once, as an engine asks: without Origin.
      expect(failing.requests.map((r) => [r.method, r.path, r.headers.origin])).toEqual([['POST', '/api/computer/action', undefined]]);
    } finally {
      await failing.close();
      await pointEngineAt({ enabled: false }).catch(() => undefined);
    }
  });

  it('"/new" typed under a conversation opens the one it made, whose header and sidebar entry carry one title', async () => {
    const TITLES = `[(${textOf('.chat-title')}), (${textOf('.nlm-session-active .nlm-session-name')})]`;
    const titles = () => shell.driver.executeSync<[string | null, string | null]>(`return ${TITLES};`);
    if (!(await shell.driver.executeSync<boolean>(`return document.querySelector('.talk-composer') !== null;`))) {
      await send('.chat-input-page', '先开一个会话');
      await shell.waitFor(`(${LAST_ANSWER}) === '收到：先开一个会话。这段回答分几次送出。'`, 'the first conversation', LONG);
    }
    const before = await shell.driver.executeSync<string>(`return document.querySelector('.nlm-session-active')?.textContent ?? '';`);
    await send('.talk-composer', '/new');
    await shell.waitFor(`${TITLES}.every((title) => title === '斜杠命令: /new...')`, 'the new conversation\'s title', LONG);
    // Only the command and its answer, in the conversation it made; the one it was typed in stays listed.
    await shell.waitFor(`document.querySelectorAll('.session-turn').length === 1 && (${textOf('.turn-user-text')}) === '/new'`, 'the command', LONG);
    expect(await shell.driver.executeSync<string>(`return (${LAST_ANSWER});`)).toMatch(/^已新建会话，会话 ID: ses_/);
    expect(await shell.driver.executeSync<boolean>(`return [...document.querySelectorAll('.nlm-session')].some((e) => e.textContent === arguments[0]);`, [before])).toBe(true);

    // The engine names it after its first prompt: the same name in the header and in the sidebar,
    // and a later prompt renames nothing.
    await send('.talk-composer', '新会话里的第一个问题');
    await shell.waitFor(`(${LAST_ANSWER}) === '收到：新会话里的第一个问题。这段回答分几次送出。'`, 'the first answer', LONG);
    await shell.waitFor(`${TITLES}.every((title) => title === '新会话里的第一个问题')`, 'the engine\'s title in both', LONG);
    await send('.talk-composer', '第二个问题，换个说法');
    await shell.waitFor(`(${LAST_ANSWER}) === '收到：第二个问题，换个说法。这段回答分几次送出。'`, 'the second answer', LONG);
    await shell.waitFor(IDLE, 'the answer to end', LONG);
    expect(await titles()).toEqual(['新会话里的第一个问题', '新会话里的第一个问题']);
  });
});
