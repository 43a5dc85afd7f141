// The conversation page in chromium as a user meets it: signed in against the
// stand-in cloud, talking to the stand-in engine started as a real child.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the conversation page tests are skipped`);

let app: LaunchedApp;
let workspace: string;

beforeAll(async () => {
  if (!standinBuilt) return;
  workspace = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-'));
  await standIn('reset');
  app = await launchApp({ config: { workspace }, hash: '#/talk' });
  await signInOnPage(app);
  await app.page.waitForSelector('#app-frame', LONG);
});
afterAll(async () => {
  await app?.close();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

/** A fresh start of the page on the landing page (the left menu that would lead back is not there yet). */
beforeEach(async () => {
  if (!standinBuilt) return;
  await app.page.evaluate(() => (window.location.hash = '#/talk'));
  await app.page.reload();
  await app.page.waitForSelector('.chat-input-page textarea', LONG);
});

async function sendFrom(selector: string, text: string): Promise<void> {
  await app.page.fill(`${selector} textarea`, text);
  await app.page.press(`${selector} textarea`, 'Enter');
}

const land = (text: string) => sendFrom('.chat-input-page', text);

async function engineSessions(): Promise<Array<{ id: string; title: string; directory: string }>> {
  const answer = await fetch(`${app.backend.state.serverUrl}/session?all=true&search=`);
  return (await answer.json()) as Array<{ id: string; title: string; directory: string }>;
}

const lastTurnText = async () => (await app.page.locator('.session-turn').last().locator('.md-preview').last().textContent())?.trim();

describe.skipIf(!standinBuilt)('conversation page in chromium', () => {
  it('starts a conversation in the workspace from the landing page and shows the streamed answer', async () => {
    await land('整理一下工作目录');
    await app.page.waitForSelector('.turn-user-text:has-text("整理一下工作目录")', LONG);
    await expect.poll(() => lastTurnText(), LONG).toBe('收到：整理一下工作目录。这段回答分几次送出。');
    await app.page.waitForSelector('.input-area-stop', { state: 'detached', ...LONG });
    const sessions = await engineSessions();
    expect(sessions.map((s) => s.directory)).toContain(workspace);
  });

  it('stops a running answer at once, shows the engine\'s cancellation, and takes the next prompt', async () => {
    await land('[slow] 慢慢说');
    await app.page.waitForSelector('.talk-running', LONG);
    await app.page.waitForSelector('.md-preview:has-text("第 1 句")', LONG);
    await app.page.click('.input-area-stop');
    // Before the engine has answered: the page itself marks it.
    expect(await app.page.locator('.talk-paused').textContent({ timeout: 1000 })).toContain('已暂停对话');
    await app.page.waitForSelector('.error-message:has-text("Request was cancelled")', LONG);
    expect(await app.page.$('.talk-running')).toBeNull();
    await sendFrom('.talk-composer', '继续');
    await expect.poll(() => lastTurnText(), LONG).toBe('收到：继续。这段回答分几次送出。');
    expect(await app.page.$('.talk-paused')).toBeNull();
  });

  it('renders an echoed reply highlighted and typeset, and opens its link in the system browser', async () => {
    const reply = ['看这里：[文档](https://example.com/guide)', '', '```ts', 'const total: number = 1 + 2;', '```', '', '面积 $A = \\pi r^2$'].join('\n');
    await land(`[echo] ${reply}`);
    await app.page.waitForSelector('.session-turn .md-code .hljs-keyword', LONG);
    await app.page.waitForSelector('.session-turn .katex', LONG);
    const url = app.page.url();
    await app.page.click('.session-turn .md-preview a[href="https://example.com/guide"]');
    await expect.poll(() => app.backend.state.opened, LONG).toContain('https://example.com/guide');
    expect(app.page.url()).toBe(url);
  });

  it('shows reasoning while it runs and folds it once it has ended', async () => {
    await app.page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __titles: string[] }).__titles = seen;
      new MutationObserver(() => {
        for (const title of document.querySelectorAll('.reasoning-title')) {
          const text = title.textContent ?? '';
          if (seen.at(-1) !== text) seen.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await land('[reasoning] 想一想');
    await app.page.waitForSelector('.reasoning-title:has-text("已深度思考")', LONG);
    await expect.poll(() => lastTurnText(), LONG).toBe('思考完毕，这是答案。');
    expect(await app.page.evaluate(() => (window as unknown as { __titles: string[] }).__titles)).toEqual(['深度思考中', '已深度思考']);
    expect(await app.page.isVisible('.reasoning-body')).toBe(false);
  });

  it('shows the engine\'s error text for a failed answer', async () => {
    await land('[error] 试试');
    await app.page.waitForSelector('.error-message:has-text("模型服务暂时不可用")', LONG);
  });

  // The conversations above fill the left menu's task list: the command runs in its first one.
  it('runs "/help" typed on the landing page in the first listed conversation and shows its answer', async () => {
    const before = (await engineSessions()).length;
    await land('/help');
    await app.page.waitForSelector('.turn-user-text:has-text("/help")', LONG);
    await expect.poll(() => lastTurnText(), LONG).toBe('可用的命令： /new /help /compact');
    expect((await engineSessions()).length).toBe(before);
  });
  it('lists the files card, then the feedback line, then the conversation\'s schedule cards under the turns', async () => {
    await land('[schedule] 顺序检查');
    await app.page.waitForSelector('.md-preview:has-text("已创建定时任务「顺序检查」")', LONG);
    await app.page.waitForSelector('.input-area-stop', { state: 'detached', ...LONG });
    await sendFrom('.talk-composer', '[write order.txt] 顺序');
    await app.page.waitForSelector('.talk-files-card', LONG);
    await app.page.waitForSelector('.input-area-stop', { state: 'detached', ...LONG });
    // Opened again from the sidebar, the conversation loads the task it created.
    await app.page.reload();
    await app.page.click('.nlm-session:has-text("[schedule] 顺序检查")', LONG);
    await app.page.waitForSelector('.model-talk .schedule-card', LONG);
    const order = await app.page.evaluate(() =>
      [...document.querySelectorAll('.talk-column > .talk-files-card, .talk-column > .talk-feedback-line, .talk-column > .schedule-card')].map(
        (element) => element.className.split(' ')[0],
      ),
    );
    expect(order).toEqual(['talk-files-card', 'talk-feedback-line', 'schedule-card']);
  });
});
