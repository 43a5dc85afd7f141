// Personas and their conversations in chromium as a user meets them: the form,
// the sidebar's rows and menus, the history dialog and the search, against the
// stand-in engine started as a real child.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the persona page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let root: string;
let workspace: string;

interface EngineSession {
  id: string;
  title: string;
  avatarId?: string;
}

async function engine<T>(path: string, init?: RequestInit): Promise<T> {
  const answer = await fetch(`${app.backend.state.serverUrl}${path}`, init);
  return (await answer.json()) as T;
}

const sessionsOf = (avatarId: string) => engine<EngineSession[]>(`/session?all=true&search=&avatarId=${encodeURIComponent(avatarId)}`);

/** Starts a conversation of the persona on the engine, as another client or a channel would. */
const startOnEngine = (avatarId: string) =>
  engine<EngineSession>(`/session?directory=${encodeURIComponent(workspace)}`, { method: 'POST', body: JSON.stringify({ avatarId }) });

const row = (name: string) => page.locator('.nlm-companion', { has: page.locator(`.nlm-name:text-is("${name}")`) });

/** Chooses `item` of the hover menu `anchor` inside `container`, which shows it only while hovered. */
async function menuItem(container: ReturnType<Page['locator']>, anchor: string, item: string): Promise<void> {
  await container.hover();
  await container.locator(anchor).hover();
  await page.locator(`.vexlo-dropdown-item:text-is("${item}")`).click();
}

async function confirmOk(title: string): Promise<void> {
  await page.waitForSelector(`.vexlo-modal-confirm-title:text-is("${title}")`, LONG);
  await page.locator('.vexlo-modal-confirm-footer button').last().click();
  await page.waitForSelector('.vexlo-modal-confirm', { state: 'detached', ...LONG });
}

beforeAll(async () => {
  if (!standinBuilt) return;
  root = mkdtempSync(join(tmpdir(), 'tarnwick-personas-'));
  workspace = join(root, 'workspace');
  mkdirSync(workspace);
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: root, hash: '#/talk' });
  page = app.page;
  await signInOnPage(app);
  await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
});
afterAll(async () => {
  await app?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe.skipIf(!standinBuilt)('personas in chromium', () => {
  let researcher = '';

  it('closes the persona form on Escape, as its close button does', async () => {
    await page.click('.nlm-new');
    await page.fill('.companion-form-modal .cf-name input', '草稿');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.companion-form-modal', { state: 'detached', ...LONG });
  });

  it('grows the 分身设定 box with each typed line as a box given the same text at once, and back when emptied', async () => {
    await page.click('.nlm-new');
    const box = page.locator('.companion-form-modal .cf-setting textarea');
    // The box is measured in the frame after a change.
    const settled = async (): Promise<number> => {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      return box.evaluate((e) => e.getBoundingClientRect().height);
    };
    await box.click();
    const empty = await settled();
    const typed: number[] = [];
    await page.keyboard.type('第一行');
    for (let lines = 2; lines <= 8; lines++) {
      await page.keyboard.press('Enter');
      await page.keyboard.type(`第 ${lines} 行`);
      const height = await settled();
      typed.push(height);
      // The same text set at once, from a longer one, is measured in full.
      const text = await box.inputValue();
      await box.fill(`${text}。`);
      await box.fill(text);
      expect(await settled(), `${lines} lines`).toBe(height);
    }
    expect(typed.at(-1)).toBeGreaterThan(empty);
    expect(typed).toEqual([...typed].sort((x, y) => x - y));
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    expect(await settled()).toBe(empty);
    // A line too long for the box wraps, and the box grows for the rows it wraps onto.
    await page.keyboard.type('长'.repeat(150));
    expect(await settled()).toBeGreaterThan(empty);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.companion-form-modal', { state: 'detached', ...LONG });
  });

  it('creates "研究员" with a gradient avatar showing "研"', async () => {
    await page.click('.nlm-new');
    await page.fill('.companion-form-modal .cf-name input', '研究员');
    await page.fill('.companion-form-modal .cf-description input', '查资料，写综述');
    await page.fill('.companion-form-modal .cf-setting textarea', '严谨，先给出处');
    await page.click('.companion-form-modal .cf-submit');
    await page.waitForSelector('.vexlo-message-content:text-is("新建分身成功")', LONG);
    await page.waitForSelector('.companion-form-modal', { state: 'detached', ...LONG });

    const avatar = row('研究员').locator('.companion-avatar');
    await avatar.waitFor(LONG);
    expect(await avatar.textContent()).toBe('研');
    expect(await avatar.evaluate((e) => getComputedStyle(e).backgroundImage)).toMatch(/^linear-gradient\(135deg, rgb/);
    const personas = await engine<Array<{ id: string; displayName: string; emoji?: string }>>('/avatar');
    const created = personas.find((p) => p.displayName === '研究员')!;
    expect(created.emoji).toMatch(/^gradient_[1-5]$/);
    researcher = created.id;
    // The new persona is the chosen one: the landing page greets with its name.
    expect(await page.locator('.chat-input-greeting').textContent()).toBe('Hi，我是 研究员');
  });

  it('lists a conversation started with it under it as "刚刚", renames it and deletes it through the confirmation', async () => {
    await page.fill('.chat-input-page textarea', '帮我找三篇相关论文');
    await page.press('.chat-input-page textarea', 'Enter');
    await page.waitForSelector('.chat-index .turn-user-text:has-text("帮我找三篇相关论文")', LONG);
    const entry = row('研究员').locator('.nlm-session').first();
    await expect.poll(() => entry.locator('.nlm-session-name').textContent(), LONG).toBe('帮我找三篇相关论文');
    expect(await entry.locator('.nlm-session-time').textContent()).toBe('刚刚');
    const [conversation] = await sessionsOf(researcher);
    expect(conversation).toMatchObject({ avatarId: researcher });

    await menuItem(entry, '.nlm-session-menu', '重命名');
    await entry.locator('.nlm-rename input').fill('论文调研');
    await entry.locator('.nlm-rename input').press('Enter');
    await expect.poll(async () => (await sessionsOf(researcher))[0]?.title, LONG).toBe('论文调研');
    await expect.poll(() => entry.locator('.nlm-session-name').textContent(), LONG).toBe('论文调研');
    await expect.poll(() => page.locator('.chat-index .chat-title').textContent(), LONG).toBe('论文调研');

    await menuItem(entry, '.nlm-session-menu', '删除');
    expect(await page.locator('.vexlo-modal-confirm-body span').textContent()).toBe('请谨慎操作！');
    await confirmOk('确定删除此会话吗？');
    await expect.poll(() => sessionsOf(researcher), LONG).toEqual([]);
    await row('研究员').locator('.nlm-no-sessions:text-is("暂无对话记录")').waitFor(LONG);
    await page.waitForSelector('.chat-input-page textarea', LONG);
  });

  it('deletes two conversations in one batch from the history dialog', async () => {
    for (let i = 0; i < 4; i += 1) await startOnEngine(researcher);
    await expect.poll(() => row('研究员').locator('.nlm-session').count(), LONG).toBe(3);
    await row('研究员').locator('.nlm-more-line:has-text("查看更多 (1 条)")').click();
    const dialog = page.locator('.batch-delete-session');
    await dialog.locator('.vexlo-modal-header-inner:text-is("历史对话-研究员")').waitFor(LONG);
    await dialog.locator('.bds-group-title:text-is("今天")').waitFor(LONG);
    expect(await dialog.locator('.bds-item').count()).toBe(4);

    await dialog.locator('.bds-batch').click();
    expect(await dialog.locator('.bds-all').textContent()).toBe('选择全部');
    const checks = dialog.locator('.bds-check');
    await checks.nth(0).click();
    await checks.nth(2).click();
    expect(await dialog.locator('.bds-all').textContent()).toBe('已选中 2 条');
    expect(await dialog.locator('.bds-all .vexlo-checkbox').getAttribute('aria-checked')).toBe('mixed');
    const ids = await dialog.locator('.bds-item').evaluateAll((items) => items.map((i) => i.getAttribute('data-session-id')));
    await dialog.locator('.bds-delete').click();
    await confirmOk('确定删除这些对话吗？');
    await expect.poll(async () => (await sessionsOf(researcher)).map((s) => s.id).sort(), LONG).toEqual([ids[1], ids[3]].sort());
    await expect.poll(() => dialog.locator('.bds-item').count(), LONG).toBe(2);
  });

  it('finds a conversation of another persona and expands that persona', async () => {
    await page.locator('.batch-delete-session .vexlo-modal-close').click();
    await page.waitForSelector('.batch-delete-session', { state: 'detached', ...LONG });
    const other = await startOnEngine('default');
    await engine(`/session/${other.id}?directory=${encodeURIComponent(workspace)}`, { method: 'PATCH', body: JSON.stringify({ title: '年度预算表' }) });
    await row('研究员').locator('.nlm-row').click();
    await expect.poll(() => page.locator('.nlm-companion[data-companion-id="default"] .nlm-session').count(), LONG).toBe(0);

    await page.fill('.nlm-search input', '预算');
    await page.press('.nlm-search input', 'Enter');
    const found = page.locator('.nlm-companion[data-companion-id="default"] .nlm-session-name');
    await expect.poll(() => found.allTextContents(), LONG).toEqual(['年度预算表']);
    expect(await page.locator('.nlm-companion .nlm-name').allTextContents()).toEqual(['Tarnwick']);

    // A search that finds nothing empties the list, which then reads as an empty one does.
    await page.fill('.nlm-search input', '没有这个名字');
    await page.press('.nlm-search input', 'Enter');
    await expect.poll(() => page.locator('.nlm-empty').textContent(), LONG).toBe('暂无分身');
    expect(await page.locator('.nlm-companion').count()).toBe(0);
    await page.click('.nlm-search .vexlo-input-icon');
    await row('研究员').waitFor(LONG);
  });

  it('keeps the old name for a rename left blank and still sends it, in the sidebar and in the history dialog', async () => {
    const kept = await startOnEngine(researcher);
    const entry = page.locator(`.nlm-session[data-session-id="${kept.id}"]`);
    await row('研究员').locator('.nlm-row').click();
    await entry.waitFor(LONG);
    const renames = async () =>
      (await engine<Array<{ method: string; path: string; query: Record<string, string>; body: unknown }>>('/__standin/requests'))
        .filter((r) => r.method === 'PATCH' && r.path === `/session/${kept.id}`)
        .map((r) => ({ body: r.body, directory: r.query.directory }));
    const sent = (...titles: string[]) => titles.map((title) => ({ body: { title }, directory: workspace }));
    const rename = async (text: string): Promise<void> => {
      await menuItem(entry, '.nlm-session-menu', '重命名');
      await entry.locator('.nlm-rename input').fill(text);
      await entry.locator('.nlm-rename input').press('Enter');
    };
    const name = (await entry.locator('.nlm-session-name').textContent()) ?? '';
    await rename('   ');
    await expect.poll(renames, LONG).toEqual(sent(name));
    expect(await entry.locator('.nlm-session-name').textContent()).toBe(name);
    await rename(' 文献清单 ');
    await expect.poll(renames, LONG).toEqual(sent(name, '文献清单'));
    expect(await entry.locator('.nlm-session-name').textContent()).toBe('文献清单');

    // The same in the history dialog.
    await menuItem(row('研究员').locator('.nlm-row'), '.nlm-more', '历史对话');
    const item = page.locator(`.batch-delete-session .bds-item[data-session-id="${kept.id}"]`);
    const renameThere = async (text: string): Promise<void> => {
      await menuItem(item, '.bds-menu', '重命名');
      await item.locator('.bds-rename input').fill(text);
      await item.locator('.bds-rename input').press('Enter');
    };
    await renameThere(' ');
    await expect.poll(renames, LONG).toEqual(sent(name, '文献清单', '文献清单'));
    await expect.poll(() => item.locator('.bds-name').textContent(), LONG).toBe('文献清单');
    await renameThere('文献清单（终稿）');
    await expect.poll(renames, LONG).toEqual(sent(name, '文献清单', '文献清单', '文献清单（终稿）'));
    await expect.poll(() => item.locator('.bds-name').textContent(), LONG).toBe('文献清单（终稿）');
    await page.locator('.batch-delete-session .vexlo-modal-close').click();
    await page.waitForSelector('.batch-delete-session', { state: 'detached', ...LONG });
  });

  it('saves the built-in persona as shipped, and sends the fields as they were left', async () => {
    const detail = async (id: string): Promise<void> => {
      await menuItem(page.locator(`.nlm-companion[data-companion-id="${id}"] .nlm-row`), '.nlm-more', '分身详情');
      await page.waitForSelector('.companion-form-modal .cf-submit', LONG);
    };
    const save = async (): Promise<void> => {
      await page.click('.companion-form-modal .cf-submit');
      await page.waitForSelector('.companion-form-modal', { state: 'detached', ...LONG });
    };
    interface Avatar { displayName: string; briefIntro: string; identity: { name: string; soulProfile: string } }

    // Shipped without a profile: a nickname alone is saved.
    await detail('default');
    expect(await page.locator('.companion-form-modal .cf-setting textarea').inputValue()).toBe('');
    await page.fill('.companion-form-modal .cf-call-him input', '小塔');
    await save();
    expect(await engine<Avatar>('/avatar/default')).toMatchObject({ displayName: 'Tarnwick', identity: { name: '小塔', soulProfile: '' } });

    // Set elsewhere: a long name with outer blanks, kept whole when only the profile changes.
    const longName = ' 由别处设定的一个超过二十个字符长度的分身名称 ';
    const made = await engine<{ id: string }>('/avatar', {
      method: 'POST',
      body: JSON.stringify({ displayName: longName, briefIntro: ' 简介 ', identity: { soulProfile: '旧设定' } }),
    });
    await page.reload();
    await page.locator(`.nlm-companion[data-companion-id="${made.id}"]`).waitFor(LONG);
    await detail(made.id);
    expect(await page.locator('.companion-form-modal .cf-name input').inputValue()).toBe(longName);
    await page.fill('.companion-form-modal .cf-setting textarea', '新设定');
    await save();
    const stored = (await engine<Array<Avatar & { id: string }>>('/avatar')).find((a) => a.id === made.id);
    expect(stored).toMatchObject({ displayName: longName, briefIntro: ' 简介 ', identity: { soulProfile: '新设定' } });
  });
});
