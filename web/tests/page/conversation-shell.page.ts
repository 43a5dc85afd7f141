// The conversation page's shell in chromium as a user meets it: the header's row
// in a narrow window, the fixed-width sidebar with long names, the header's
// persona links, pinning, opening a conversation from the history dialog, and the
// composer's sub-agent switch, against the stand-in engine started as a real child.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the conversation shell page tests are skipped`);

let app: LaunchedApp;
let page: Page;
let root: string;
let workspace: string;

interface Box {
  name: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

async function engine<T>(path: string, init?: RequestInit): Promise<T> {
  const answer = await fetch(`${app.backend.state.serverUrl}${path}`, init);
  return (await answer.json()) as T;
}

const startOnEngine = (avatarId: string, title: string) =>
  engine<{ id: string }>(`/session?directory=${encodeURIComponent(workspace)}`, { method: 'POST', body: JSON.stringify({ avatarId }) }).then((created) =>
    engine(`/session/${created.id}?directory=${encodeURIComponent(workspace)}`, { method: 'PATCH', body: JSON.stringify({ title }) }).then(() => created.id),
  );

const row = (name: string) => page.locator('.nlm-companion', { has: page.locator(`.nlm-name:text-is("${name}")`) });
const message = (text: string) => page.waitForSelector(`.vexlo-message-content:text-is("${text}")`, LONG);

async function menuItem(container: ReturnType<Page['locator']>, anchor: string, item: string): Promise<void> {
  // From a free spot: a name's tooltip left open by the last step would cover the row.
  await page.mouse.move(700, 650);
  await page.waitForSelector('.vexlo-tooltip-popper', { state: 'detached', ...LONG });
  await container.hover();
  await container.locator(anchor).hover();
  await page.locator(`.vexlo-dropdown-item:text-is("${item}")`).click();
}

/** The boxes of the header's items, and whether any two of them overlap or one leaves the header. */
function headerBoxes(header: string): Promise<{ boxes: Box[]; header: Box }> {
  return page.evaluate((selector) => {
    const box = (name: string, element: Element): Box => {
      const r = element.getBoundingClientRect();
      return { name, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const root = document.querySelector(selector)!;
    const items: Array<[string, string]> = [
      ['badge', '.security-entry'],
      ['title', '.chat-title .check-ellipsis'],
      ['plan', '.help-center-badge'],
      ['details', '.persona-links-details'],
      ['channels', '.persona-links-channels'],
      ['panel', '.chat-open-panel-button'],
    ];
    const boxes = items.flatMap(([name, css]) => {
      const element = root.querySelector(css);
      return element ? [box(name, element)] : [];
    });
    return { boxes, header: box('header', root) };
  }, header);
}

function expectApart({ boxes, header }: { boxes: Box[]; header: Box }): void {
  for (const [i, a] of boxes.entries()) {
    expect(a.left, `${a.name} inside the header`).toBeGreaterThanOrEqual(header.left);
    expect(a.right, `${a.name} inside the header`).toBeLessThanOrEqual(header.right);
    for (const b of boxes.slice(i + 1)) {
      const apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      expect(apart, `${a.name} and ${b.name} apart`).toBe(true);
    }
  }
}

beforeAll(async () => {
  if (!standinBuilt) return;
  root = mkdtempSync(join(tmpdir(), 'tarnwick-conversation-shell-'));
  workspace = join(root, 'workspace');
  mkdirSync(workspace);
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: root, hash: '#/talk' });
  page = app.page;
  // The window's smallest size.
  await page.setViewportSize({ width: 1080, height: 720 });
  await signInOnPage(app);
  await page.waitForSelector('.nlm-companion[data-companion-id="default"]', LONG);
});
afterAll(async () => {
  await app?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe.skipIf(!standinBuilt)('conversation shell in chromium', () => {
  it('greets as the default persona, with badge, plan badge and both persona links apart in the header', async () => {
    await expect.poll(() => page.locator('.chat-input-subtitle').textContent(), LONG).toBe('Tarnwick 你的工作搭子');
    expect(await page.locator('.chat-input-greeting').textContent()).toBe('Hi，我是 Tarnwick');
    await page.waitForSelector('.chat-input-drag .persona-links-channels', LONG);
    const landing = await headerBoxes('.chat-input-drag');
    expect(landing.boxes.map((b) => b.name)).toEqual(['badge', 'plan', 'details', 'channels']);
    expectApart(landing);
  });

  it('keeps the sidebar at its width for a 20-character name and a long title, cut and shown whole on hover', async () => {
    const sidebar = page.locator('.home-layout-left');
    const width = async () => (await sidebar.boundingBox())!.width;
    const before = await width();
    const name = '一二三四五六七八九十一二三四五六七八九十';
    await page.click('.nlm-new');
    await page.fill('.companion-form-modal .cf-name input', name);
    await page.fill('.companion-form-modal .cf-description input', '一段很长很长的分身简介，用来看它是否把侧栏撑宽，一直写到五十个字为止，再多写几个字');
    await page.fill('.companion-form-modal .cf-setting textarea', '细致');
    await page.click('.companion-form-modal .cf-submit');
    await message('新建分身成功');
    const persona = (await engine<Array<{ id: string; displayName: string }>>('/avatar')).find((p) => p.displayName === name)!;
    const title = '一个非常非常长的对话标题，它远远超过侧栏能放下的宽度，好让省略号出现在末尾';
    await startOnEngine(persona.id, title);
    await row(name).locator('.nlm-row').click();
    const entry = row(name).locator('.nlm-session-name');
    await expect.poll(() => entry.textContent(), LONG).toBe(title);

    expect(await width()).toBe(before);
    for (const cut of [row(name).locator('.nlm-name-box .check-ellipsis'), row(name).locator('.nlm-session-name-box .check-ellipsis')]) {
      expect(await cut.evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow === 'ellipsis')).toBe(true);
      const box = (await cut.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual((await sidebar.boundingBox())!.x + before);
    }
    await row(name).locator('.nlm-name-box .check-ellipsis').hover();
    await page.waitForSelector(`.vexlo-tooltip-popper:has-text("${name}")`, LONG);
  });

  it('lays out a conversation\'s long title beside the badge, plan badge, links and panel button in a narrow window', async () => {
    const name = '一二三四五六七八九十一二三四五六七八九十';
    await row(name).locator('.nlm-session').first().click();
    await page.waitForSelector('.chat-index .chat-header .persona-links-channels', LONG);
    await expect.poll(() => page.locator('.chat-index .chat-title').textContent(), LONG).toContain('一个非常非常长的对话标题');
    const header = await headerBoxes('.chat-index .chat-header');
    expect(header.boxes.map((b) => b.name)).toEqual(['badge', 'title', 'plan', 'details', 'channels', 'panel']);
    expectApart(header);
    expect(await page.locator('.chat-index .chat-title .check-ellipsis').evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
  });

  it('opens the active persona\'s details and channels from the header\'s links', async () => {
    await page.click('.chat-index .persona-links-details');
    await page.waitForSelector('.companion-form-modal .vexlo-modal-header-inner:text-is("分身详情")', LONG);
    expect(await page.locator('.companion-form-modal .cf-name input').inputValue()).toBe('一二三四五六七八九十一二三四五六七八九十');
    await page.click('.companion-form-modal .cf-cancel');
    await page.waitForSelector('.companion-form-modal', { state: 'detached', ...LONG });
    const persona = (await engine<Array<{ id: string; displayName: string }>>('/avatar')).find((p) => p.displayName.startsWith('一二三'))!;
    // The channels page takes the query in and drops it from the address: the hashes on the way are kept.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __hashes: string[] }).__hashes = seen;
      window.addEventListener('hashchange', () => seen.push(location.hash));
      const replace = history.replaceState.bind(history);
      const push = history.pushState.bind(history);
      history.replaceState = (data, unused, url) => (url && seen.push(String(url)), replace(data, unused, url));
      history.pushState = (data, unused, url) => (url && seen.push(String(url)), push(data, unused, url));
    });
    await page.click('.chat-index .persona-links-channels');
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __hashes: string[] }).__hashes), LONG)
      .toContain(`#/setting/channel?companionId=${persona.id}`);
    await page.click('.rail-entry-talk');
    await page.waitForSelector('.chat-index', LONG);
  });

  it('pins and unpins a persona from its menu', async () => {
    const name = '一二三四五六七八九十一二三四五六七八九十';
    const pinned = async () => (await engine<Array<{ displayName: string; isPinned?: boolean }>>('/avatar')).find((p) => p.displayName === name)?.isPinned;
    await menuItem(row(name).locator('.nlm-row'), '.nlm-more', '置顶');
    await message('已置顶');
    expect(await pinned()).toBe(true);
    await row(name).locator('.nlm-pin').waitFor(LONG);
    await menuItem(row(name).locator('.nlm-row'), '.nlm-more', '取消置顶');
    await message('已取消置顶');
    expect(await pinned()).toBe(false);
    await row(name).locator('.nlm-pin').waitFor({ state: 'detached', ...LONG });
  });

  it('opens a conversation from the history dialog', async () => {
    const id = await startOnEngine('default', '历史里的旧对话');
    await menuItem(page.locator('.nlm-companion[data-companion-id="default"] .nlm-row'), '.nlm-more', '历史对话');
    const dialog = page.locator('.batch-delete-session');
    await dialog.locator('.vexlo-modal-header-inner:text-is("历史对话-Tarnwick")').waitFor(LONG);
    await dialog.locator(`.bds-item[data-session-id="${id}"] .bds-name`).click();
    await page.waitForSelector('.batch-delete-session', { state: 'detached', ...LONG });
    await expect.poll(() => page.locator('.chat-index .chat-title').textContent(), LONG).toBe('历史里的旧对话');
    await page.waitForSelector(`.nlm-companion[data-companion-id="default"] .nlm-session-active[data-session-id="${id}"]`, LONG);
  });

  // Last: it stops the engine.
  it('switches a sub-agent on the engine, and puts it back with a message when the engine cannot be reached', async () => {
    await page.click('.talk-composer .sub-agent-button');
    await page.waitForSelector('.sub-agent-title:has-text("内置子代理")', LONG);
    const agents = () => engine<Record<string, { enabled: boolean }>>('/config/remote-agent');
    const browser = page.locator('.sub-agent-row[data-id="BROWSER"] .vexlo-switch');
    await browser.click();
    await expect.poll(async () => (await agents()).browser?.enabled, LONG).toBe(true);
    await page.waitForSelector('.sub-agent-row[data-id="BROWSER"] .vexlo-switch-checked:not(.vexlo-switch-loading)', LONG);
    const change = app.calls.filter((c) => c.cmd === 'plugin:http|fetch' && String((c.body as { url?: string }).url).endsWith('/config/remote-agent')).at(-1);
    expect((change?.body as { method?: string }).method).toBe('PATCH');

    const stopped = new Promise((r) => app.engine()!.once('exit', r));
    app.engine()!.kill('SIGKILL');
    await stopped;
    await page.locator('.sub-agent-row[data-id="CODER"] .vexlo-switch').click();
    await message('更新子代理状态失败');
    await page.waitForSelector('.sub-agent-row[data-id="CODER"] .vexlo-switch-checked:not(.vexlo-switch-loading)', LONG);
  });
});
