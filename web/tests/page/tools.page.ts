// Tool cards, permission requests, questions and security checks in chromium as a user
// meets them: signed in against the stand-in cloud, answering the stand-in engine.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Frame, Locator } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, FRAME_REFUSAL, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the tool and request page tests are skipped`);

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

beforeEach(async () => {
  if (!standinBuilt) return;
  await app.page.evaluate(() => (window.location.hash = '#/talk'));
  await app.page.reload();
  await app.page.waitForSelector('.chat-input-page textarea', LONG);
});

async function land(text: string): Promise<void> {
  await app.page.fill('.chat-input-page textarea', text);
  await app.page.press('.chat-input-page textarea', 'Enter');
}

const answers = async (): Promise<string[]> => (await app.page.locator('.turn-assistant .md-preview').allTextContents()).map((text) => text.trim());
const answerText = (text: string) => expect.poll(answers, LONG).toContain(text);
const askPatterns = () => app.page.locator('.ask-modal .ask-pattern').allTextContents();

/** Records every text that `selector` shows from now on, in order, in `window.__seen`. */
async function recordTexts(selector: string): Promise<void> {
  await app.page.evaluate((watched) => {
    const seen: string[] = [];
    (window as unknown as { __seen: string[] }).__seen = seen;
    const note = () => {
      for (const node of document.querySelectorAll(watched)) {
        const text = (node.textContent ?? '').trim();
        if (seen.at(-1) !== text) seen.push(text);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, selector);
}
const seenTexts = () => app.page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);

describe.skipIf(!standinBuilt)('permission requests, questions and risk checks in chromium', () => {
  it('"[permission]": the dialog names the folder, and "允许一次" lets the agent go on', async () => {
    await land('[permission] 整理文件');
    await app.page.waitForSelector('.ask-modal', LONG);
    expect(await askPatterns()).toEqual([workspace]);
    expect(await app.page.textContent('.ask-modal .ask-question')).toBe('目录的权限开启？');
    expect(await app.page.locator('.ask-modal .vexlo-modal-footer button').allTextContents()).toEqual(['始终允许', '拒绝', '允许一次']);
    await app.page.click('.ask-modal .ask-once');
    await answerText('权限回复：once');
    expect(await app.page.$('.ask-modal')).toBeNull();
  });

  it('"[permission2]": the second request comes up only once the first is answered', async () => {
    await recordTexts('.ask-modal .ask-body');
    await land('[permission2] 两个目录');
    await app.page.waitForSelector('.ask-modal', LONG);
    expect(await askPatterns()).toEqual([workspace]);
    await app.page.click('.ask-modal .ask-once');
    await app.page.waitForSelector(`.ask-modal .ask-pattern:text-is("${workspace}/docs/**")`, LONG);
    await app.page.click('.ask-modal .ask-always');
    await answerText('第一个权限回复：once；第二个权限回复：always');
    // Never both at once: the dialog went from the first folder straight to the second.
    const seen = (await seenTexts()).filter((text) => text !== '');
    expect(seen).toEqual([`${workspace}目录的权限开启？`, `${workspace}/docs/**目录的权限开启？`]);
  });

  it('"[question]": the form takes the composer\'s place, one click answers, the card counts it', async () => {
    await land('[question] 问我');
    await app.page.waitForSelector('.question-form', LONG);
    expect(await app.page.isVisible('.talk-composer .input-area')).toBe(false);
    expect(await app.page.textContent('.question-form .question-title')).toBe('用哪种语言回答？');
    await app.page.click('.question-form .question-option:has-text("中文")');
    await answerText('回答：中文');
    await app.page.waitForSelector('.talk-composer .input-area', { state: 'visible', ...LONG });
    expect(await app.page.$('.question-form')).toBeNull();
    const card = app.page.locator('.basic-tool[data-tool="question"]');
    await expect.poll(() => card.locator('.tool-subtitle').textContent(), LONG).toBe('1 已回答');
  });

  it('"[question2 3]": the badge counts down, and the agent is told the question was rejected', async () => {
    await recordTexts('.question-countdown');
    await land('[question2 3] 两个问题');
    await app.page.waitForSelector('.question-form', LONG);
    expect(await app.page.locator('.question-tab').allTextContents()).toEqual(['工作', '问题 2']);
    await answerText('问题已被拒绝。');
    expect(await seenTexts()).toEqual(['剩余 3s', '剩余 2s', '剩余 1s']);
    expect(await app.page.$('.question-form')).toBeNull();
  });

  it('"[risk HIGH]": "拦截" denies; "[risk LOW]" goes on without a dialog', async () => {
    await land('[risk HIGH] 删除文件');
    await app.page.waitForSelector('.security-risk-confirm-modal', LONG);
    expect(await app.page.textContent('.security-risk-confirm-modal .risk-heading')).toBe('检测到高风险行为');
    expect(await app.page.textContent('.security-risk-confirm-modal .risk-text')).toBe('【高风险】将删除工作目录中的 3 个文件');
    await app.page.click('.security-risk-confirm-modal .risk-block');
    await answerText('安全确认：DENY');
    expect(await app.page.$('.security-risk-confirm-modal')).toBeNull();

    await recordTexts('.security-risk-confirm-modal');
    await app.page.fill('.talk-composer textarea', '[risk LOW] 读一下');
    await app.page.press('.talk-composer textarea', 'Enter');
    await answerText('风险等级 LOW，无需确认，已继续执行。');
    expect(await seenTexts()).toEqual([]);
  });

  it('"[subagent]": the task card shows the child\'s panel, and the child\'s request is answered here', async () => {
    await land('[subagent] 派个助手');
    await app.page.waitForSelector('.task-tool .child-title:text-is("task 执行详情")', LONG);
    expect(await app.page.textContent('.task-tool .tool-title')).toBe('代理: general');
    await app.page.waitForSelector('.ask-modal', LONG);
    expect(await askPatterns()).toEqual([workspace]);
    await app.page.click('.ask-modal .ask-once');
    await answerText('子代理已完成任务。');
    // The finished task folded its panel; unfolded, it holds the child's answer.
    await app.page.waitForSelector('.task-tool .child-folded', LONG);
    await app.page.click('.task-tool .child-header');
    const child = async () => (await app.page.locator('.child-session .md-preview').allTextContents()).map((text) => text.trim());
    await expect.poll(child, LONG).toContain('子代理获得权限：once');
  });
});

describe.skipIf(!standinBuilt)('page harness', () => {
  it('answers the top frame only, and gives frames no bridge', async () => {
    await app.page.evaluate(() => {
      const frame = document.createElement('iframe');
      frame.id = 'probe-frame';
      frame.srcdoc = '<p>probe</p>';
      document.body.append(frame);
    });
    const frame = (await (await app.page.waitForSelector('#probe-frame')).contentFrame()) as Frame;
    await frame.waitForSelector('p');
    const calls = app.backend.calls.length;
    const seen = await frame.evaluate(async () => {
      const w = window as unknown as { __tarnwickBackend?: (cmd: string, body: unknown) => Promise<unknown>; __TARNWICK_IPC__?: unknown };
      return { bridge: typeof w.__TARNWICK_IPC__, answer: w.__tarnwickBackend ? await w.__tarnwickBackend('get_config', {}) : null };
    });
    expect(seen).toEqual({ bridge: 'undefined', answer: { ok: false, value: FRAME_REFUSAL } });
    // The page itself may call meanwhile; none of those calls is the frame's.
    expect(app.backend.calls.slice(calls).map((call) => call.cmd)).not.toContain('get_config');
  });
});

/**
 * Unfolds a tool card by its header as a user does. The conversation may still scroll or move
 * after the header was found (a card above it unfolding), so a press that lands beside it is
 * pressed again; a header shown open is never pressed, so a press that took is not undone.
 */
async function unfold(card: Locator): Promise<void> {
  const trigger = card.locator('.collapsible-trigger').first();
  await expect
    .poll(async () => {
      if ((await trigger.getAttribute('aria-expanded')) !== 'true') await card.locator('.tool-header').click();
      return trigger.getAttribute('aria-expanded');
    }, LONG)
    .toBe('true');
}

describe.skipIf(!standinBuilt)('tool cards in chromium', () => {
  const card = (tool: string) => app.page.locator(`.basic-tool[data-tool="${tool}"]`);

  beforeEach(async () => {
    await land('[tools] 演示');
    await answerText('工具演示完毕。');
  });

  it('shows every call with its title line, and its body', async () => {
    const titles = () =>
      app.page.$$eval('.turn-assistant .basic-tool, .turn-assistant .bash-tool', (nodes) =>
        nodes.map((node) => [node.querySelector('.tool-title, .bash-tool-title')?.textContent, node.querySelector('.tool-subtitle, .bash-tool-subtitle')?.textContent ?? '']),
      );
    // Each renderer loads on first use: the cards appear one after another.
    await expect.poll(titles, LONG).toEqual([
      ['执行命令', '列出工作目录'],
      ['编辑文件', `${workspace}/src/app.ts`],
      ['创建文件', `${workspace}/summary.md`],
      ['读取文件', `${workspace}/notes.txt`],
      ['读取文件', `${workspace}/page.html`],
      ['搜索文件', '**/*.md'],
      ['网络请求', 'https://example.com/search'],
      ['任务列表', '3 个任务'],
      ['🖥️ 电脑操作', '打开系统设置'],
      ['正在保存文件', '周报.docx'],
      ['weather_lookup', ''],
    ]);
    expect(await app.page.$('[data-tool="tab_file"]')).toBeNull();

    await unfold(card('edit'));
    const colours = await card('edit').locator('.diff-line').evaluateAll((lines) =>
      lines.map((line) => [line.textContent, line.className.replace('diff-line ', ''), getComputedStyle(line).backgroundColor]),
    );
    expect(colours.map(([text, kind]) => [text, kind])).toEqual([
      ['--- a/src/app.ts', 'diff-removed'],
      ['+++ b/src/app.ts', 'diff-added'],
      ['@@ -1,3 +1,3 @@', 'diff-hunk'],
      [" const name = 'tarnwick';", 'diff-normal'],
      ['-console.log(name);', 'diff-removed'],
      ['+console.info(name);', 'diff-added'],
      [' export default name;', 'diff-normal'],
    ]);
    expect(new Set(colours.map(([, , colour]) => colour)).size).toBe(4);

    await unfold(card('todowrite'));
    expect(await card('todowrite').locator('.todo-count').textContent()).toBe('1/3 已完成');
    expect(await card('todowrite').locator('.todo-percent').textContent()).toBe('33%');
    expect(await card('todowrite').locator('.todo-content').allTextContents()).toEqual(['编写代码', '补充测试', '整理需求']);

    expect(await card('computer_operation').locator('.operation-step').allTextContents()).toEqual(['✓ click', '✗ type_text']);
    expect(await card('computer_operation').locator('.operation-counts').textContent()).toBe('步骤: 2 / 10 操作: 2 次 ');

    await unfold(card('webfetch'));
    await card('webfetch').locator('.fetch-open[title="在新窗口打开"]').click();
    await expect.poll(() => app.backend.state.opened, LONG).toContain('https://example.com/search');
  });

  it('runs an HTML read in a frame that reaches nothing of the app, and shows a style element as text', async () => {
    const before = { title: await app.page.title(), storage: await app.page.evaluate(() => Object.keys(localStorage).sort()) };
    const calls = app.backend.calls.length;
    const page = card('read').filter({ has: app.page.locator('.tool-subtitle', { hasText: 'page.html' }) });
    await unfold(page);
    const frameElement = await page.locator('iframe.sandboxed-frame').elementHandle();
    expect(await frameElement!.getAttribute('sandbox')).toBe('allow-scripts allow-forms allow-popups allow-modals');
    const frame = (await frameElement!.contentFrame()) as Frame;
    await expect.poll(() => frame.textContent('#report'), LONG).toContain('脚本已运行');
    const report = ((await frame.textContent('#report')) ?? '').split('\n');
    expect(report).toEqual([
      '脚本已运行',
      'parent: 拒绝 SecurityError',
      'top: 拒绝 SecurityError',
      'storage: 拒绝 SecurityError',
      'ipc: 不可见',
      // Whether the browser gives a sandboxed frame the binding at all, its calls are refused.
      expect.stringMatching(/^backend: (不可见|应答 \{"ok":false,"value":"the desktop bindings belong to the top frame"\})$/),
    ]);
    // The frame's binding call was refused before it reached the test back end.
    expect(app.backend.calls.slice(calls).filter((call) => JSON.stringify(call.body).includes('tarnwick-frame-marker'))).toEqual([]);
    expect({ title: await app.page.title(), storage: await app.page.evaluate(() => Object.keys(localStorage).sort()) }).toEqual(before);

    const notes = card('read').filter({ has: app.page.locator('.tool-subtitle', { hasText: 'notes.txt' }) });
    await unfold(notes);
    expect(await notes.locator('.read-language').count()).toBe(0);
    const shown = (await notes.locator('.tool-markdown').textContent()) ?? '';
    expect(shown.replaceAll('\u200b', '')).toContain('<style>body { display: none !important; }</style>');
    expect(await notes.locator('.tool-markdown style').count()).toBe(0);
    expect(await app.page.evaluate(() => getComputedStyle(document.body).display)).not.toBe('none');
    expect(await app.page.isVisible('#app-frame')).toBe(true);
  });
});
