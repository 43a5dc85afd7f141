// The workspace panel in chromium as a user meets it: signed in against the
// stand-in cloud, the stand-in engine writing real files into a temporary space
// that is the page's file root, the panel opened by the conversation's events.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { docxDocument, pdfDocument, pngImage, workbook } from '../../test-support/fileFixtures';
import { startTestServer, type TestServer } from '../../test-support/testServer';
import { ENGINE_STANDIN, launchApp, LONG, signInOnPage, standIn, type LaunchedApp } from './harness';

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the workspace page tests are skipped`);

let app: LaunchedApp;
let space: string;
let workspace: string;
let fixtures: string;
let files: TestServer;
const PICTURE_BYTES = 'PNG-as-served：图片字节';

function writeFixtures(): void {
  mkdirSync(fixtures, { recursive: true });
  const put = (name: string, data: string | Uint8Array): void => writeFileSync(join(fixtures, name), data);
  put('data.json', '{ "季度": 3, "ok": true }\n');
  put('table.csv', '名称,数量\n苹果,3\n香蕉\n');
  put('book.xlsx', workbook({ 收入: [['月份', '金额'], ['一月', 10]], 支出: [['月份', '金额']] }));
  put('letter.docx', docxDocument(['致用户的信', '第二段正文']));
  put('three.pdf', pdfDocument(3));
  put('dot.png', pngImage());
  put('logo.svg', '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#1a6aff"/></svg>');
  put(
    'page.html',
    `<html><head><title>页</title></head><body><h1>下载页</h1>` +
      `<button class="download-btn" onclick="downloadImage('${files.url}/pic.png', '../../secret/pic.png'); window.__own = (window.__own || 0) + 1">下载图片</button>` +
      `</body></html>`,
  );
  put('report.doc', 'not a document the preview reads');
}

beforeAll(async () => {
  if (!standinBuilt) return;
  space = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-page-'));
  workspace = join(space, 'work');
  fixtures = join(space, 'fixtures');
  mkdirSync(workspace);
  files = await startTestServer({ '/pic.png': { headers: { 'content-type': 'image/png' }, body: PICTURE_BYTES } });
  writeFixtures();
  await standIn('reset');
  app = await launchApp({ config: { workspace }, fsRoot: space, hash: '#/talk' });
  await signInOnPage(app);
  await app.page.waitForSelector('#app-frame', LONG);
});

afterAll(async () => {
  await app?.close();
  await files?.close();
  if (space) rmSync(space, { recursive: true, force: true });
});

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
const inConversation = (text: string) => sendFrom('.talk-composer', text);
const idle = () => app.page.waitForSelector('.input-area-stop', { state: 'detached', ...LONG });
const activeTab = () => app.page.locator('.work-space-tab-active').textContent();
const treeNode = (label: string) => app.page.locator('.file-tree .vexlo-tree-node', { hasText: label });

async function open(label: string): Promise<void> {
  await treeNode(label).first().click();
}

describe.skipIf(!standinBuilt)('workspace panel in chromium', () => {
  it('opens on the file tab when the agent writes a file, and previews it', async () => {
    await land('[write report.md] # 季度报告');
    await app.page.waitForSelector('.work-space', { state: 'visible', ...LONG });
    expect(await activeTab()).toBe('文件');
    await treeNode('report.md').waitFor(LONG);
    expect(readFileSync(join(workspace, 'report.md'), 'utf8')).toBe('# 季度报告');
    await open('report.md');
    await expect.poll(() => app.page.locator('.file-preview-markdown h1').textContent(), LONG).toBe('季度报告');
    expect(await app.page.locator('.file-preview-type').textContent()).toBe('Markdown 文档');
  });

  it('lists a folder the agent points at and previews each file by its kind', async () => {
    await land(`[file ${fixtures}]`);
    await treeNode('three.pdf').waitFor(LONG);
    const page = app.page;

    await open('data.json');
    await page.waitForSelector('.file-preview-code code.language-json .hljs-attr', LONG);

    await open('table.csv');
    await page.waitForSelector('.file-preview-csv', LONG);
    expect(await page.locator('.file-preview-csv th').allTextContents()).toEqual(['名称', '数量']);
    expect(await page.locator('.file-preview-csv tbody tr').evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent)))).toEqual([
      ['苹果', '3'],
      ['香蕉', ''],
    ]);

    await open('book.xlsx');
    await page.waitForSelector('.file-preview-sheet-name', LONG);
    expect(await page.locator('.file-preview-sheet-name').allTextContents()).toEqual(['收入', '支出']);
    expect(await page.locator('.file-preview-sheet').first().locator('td').allTextContents()).toEqual(['月份', '金额', '一月', '10']);

    await open('letter.docx');
    await expect.poll(() => page.locator('.file-preview-document strong').textContent(), LONG).toBe('致用户的信');

    await open('three.pdf');
    await expect.poll(() => page.locator('.file-preview-pdf-page').textContent(), LONG).toBe('1 / 3');
    expect(await page.locator('.file-preview-pdf-prev').isDisabled()).toBe(true);
    await page.click('.file-preview-pdf-next');
    await page.click('.file-preview-pdf-next');
    await expect.poll(() => page.locator('.file-preview-pdf-page').textContent(), LONG).toBe('3 / 3');
    expect(await page.locator('.file-preview-pdf-next').isDisabled()).toBe(true);
    expect(await page.locator('.file-preview-pdf canvas').evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([918, 1188]);

    for (const picture of ['dot.png', 'logo.svg']) {
      await open(picture);
      await page.waitForSelector('.file-preview-image img', LONG);
      await expect.poll(() => page.locator('.file-preview-image img').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), LONG).toBeGreaterThan(0);
      expect(await page.locator('.file-preview-image img').getAttribute('src')).toMatch(/^blob:/);
    }
    expect(await page.locator('.file-preview svg rect').count()).toBe(0);

    await open('page.html');
    await page.waitForSelector('.file-preview-frame', LONG);
    expect(await page.locator('.file-preview-frame').getAttribute('sandbox')).toBe('allow-scripts');
    await expect.poll(() => page.frameLocator('.file-preview-frame').locator('h1').textContent(), LONG).toBe('下载页');

    await open('report.doc');
    await page.waitForSelector('.file-preview-unsupported', LONG);
    expect(await page.locator('.file-preview-state-title').textContent()).toBe('文件暂不支持预览，敬请期待');
    expect(await page.locator('.file-preview-type').textContent()).toBe('DOC 文件');
  });

  it('finds the files of folders opened before, not of one never opened, and the clear icon clears the search', async () => {
    const notes = join(space, 'notebook');
    mkdirSync(join(notes, 'archive', '2024'), { recursive: true });
    for (let i = 0; i < 60; i++) writeFileSync(join(notes, 'archive', '2024', `note_${String(i).padStart(3, '0')}.md`), `# ${i}`);
    writeFileSync(join(notes, 'todo.md'), '- 一件事');
    await land(`[file ${notes}]`);
    await treeNode('archive').waitFor(LONG);
    const page = app.page;
    const labels = () => page.locator('.file-tree .vexlo-tree-node .file-tree-label').allTextContents();
    expect(await labels()).toEqual(['archive', 'todo.md']);

    // The folder never opened: the search runs over what is loaded and finds nothing.
    await page.fill('.file-tree-search input', 'NOTE_050');
    await page.locator('.file-tree .vexlo-tree-empty').waitFor(LONG);
    expect(await labels()).toEqual([]);

    // Opened down to the notes and closed again, its files are loaded and the same search finds one.
    await page.fill('.file-tree-search input', '');
    await expect.poll(labels, LONG).toEqual(['archive', 'todo.md']);
    await open('archive');
    await open('2024');
    await treeNode('note_000.md').waitFor(LONG);
    await open('archive');
    await expect.poll(labels, LONG).toEqual(['archive', 'todo.md']);
    await page.fill('.file-tree-search input', 'NOTE_050');
    await expect.poll(labels, LONG).toEqual(['archive', '2024', 'note_050.md']);
    expect(await page.locator('.file-tree .file-tree-highlight').allTextContents()).toEqual(['note_050']);

    // With text, the icon at the field's end is the clear icon, and it clears at once.
    expect(await page.locator('.file-tree-search .vexlo-input-icon').count()).toBe(0);
    await page.click('.file-tree-search .vexlo-input-clear');
    expect(await page.locator('.file-tree-search input').inputValue()).toBe('');
    await expect.poll(labels, LONG).toEqual(['archive', 'todo.md']);
    await page.locator('.file-tree-search .vexlo-input-icon').waitFor(LONG);
  });

  it('shows the whole of a cut label and the action of an icon in a tooltip, and none for a label that fits', async () => {
    const folder = join(space, 'tips');
    const long = `${'很长的季度报告名称'.repeat(8)}.md`;
    mkdirSync(join(folder, 'sub'), { recursive: true });
    writeFileSync(join(folder, long), '');
    writeFileSync(join(folder, 'a.md'), '');
    await land(`[file ${folder}]`);
    await treeNode('a.md').waitFor(LONG);
    const page = app.page;
    const tip = page.locator('.vexlo-tooltip-popper');
    // In this order each step changes what shows: the label that fits takes the cut label's tooltip away.
    const cases: Array<[string, () => ReturnType<typeof treeNode>, string | null]> = [
      ['a cut label', () => treeNode(long).locator('.file-tree-label'), long],
      ['a label that fits', () => treeNode('a.md').locator('.file-tree-label'), null],
      ['a folder icon', () => treeNode('sub').locator('.file-tree-reveal'), '打开文件夹'],
      ['a file icon', () => treeNode('a.md').locator('.file-tree-reveal'), '打开文件所在目录'],
    ];
    for (const [what, element, text] of cases) {
      await element().hover();
      if (text === null) await page.waitForSelector('.vexlo-tooltip-popper', { state: 'detached', ...LONG });
      else await expect.poll(() => tip.textContent(), { ...LONG, message: what }).toBe(text);
    }
    // The pointer off the tree takes it away.
    await page.locator('.file-tree-heading').hover();
    await page.waitForSelector('.vexlo-tooltip-popper', { state: 'detached', ...LONG });
  });

  it('saves what a previewed page asks to download, and ignores the same message from another frame', async () => {
    await land(`[file ${join(fixtures, 'page.html')}]`);
    await open('page.html');
    const frame = app.page.frameLocator('.file-preview-frame');
    await frame.locator('.download-btn').waitFor(LONG);
    const target = join(space, 'saved-picture.png');
    app.backend.answerDialog('save', target);
    const shownBefore = app.backend.state.dialogs.shown.length;

    await frame.locator('.download-btn').click();
    await expect.poll(() => existsSync(target) && readFileSync(target, 'utf8'), LONG).toBe(PICTURE_BYTES);
    const shown = app.backend.state.dialogs.shown.slice(shownBefore).map(({ kind, options }) => ({ kind, options }));
    expect(shown).toEqual([
      { kind: 'save', options: { title: '保存文件', defaultPath: 'pic.png', filters: [{ name: 'PNG 文件', extensions: ['png'] }] } },
    ]);
    expect(files.requests().find((r) => r.url === '/pic.png')?.headers.accept).toBe('image/*,*/*;q=0.8');
    // The page's own handler never ran: the program's script stopped the click first.
    expect(await frame.locator('body').evaluate(() => (window as unknown as { __own?: number }).__own ?? 0)).toBe(0);

    // The same message from the program's window and from another frame: both ignored, once
    // both have reached the window (a listener of the test counts them as the program's does).
    await app.page.evaluate((url) => {
      const message = { type: 'HTML_PREVIEW_DOWNLOAD', payload: { url, filename: 'other.png' } };
      const seen = window as unknown as { __downloadMessages: number };
      seen.__downloadMessages = 0;
      window.addEventListener('message', (event) => {
        if ((event.data as { payload?: { filename?: string } } | null)?.payload?.filename === 'other.png') seen.__downloadMessages += 1;
      });
      window.postMessage(message, '*');
      const other = document.createElement('iframe');
      other.srcdoc = `<script>parent.postMessage(${JSON.stringify(message)}, '*')</script>`;
      document.body.appendChild(other);
    }, `${files.url}/pic.png`);
    await app.page.waitForFunction(() => (window as unknown as { __downloadMessages: number }).__downloadMessages === 2, null, LONG);
    // Past the download button's 500 ms gate, a click of the preview's own button asks again.
    await app.page.waitForTimeout(600);
    app.backend.answerDialog('save', null);
    await frame.locator('.download-btn').click();
    await expect.poll(() => app.backend.state.dialogs.shown.length, LONG).toBe(shownBefore + 2);
    expect(app.backend.state.dialogs.shown.map((d) => (d.options as { defaultPath?: string }).defaultPath)).not.toContain('other.png');
  });

  it('keeps the browser tab in front when a file is written while it shows', async () => {
    await land('[browser http://127.0.0.1:9/app]');
    await expect.poll(() => activeTab(), LONG).toBe('浏览器界面');
    await idle();
    await inConversation('[write b.txt] x');
    await treeNode('b.txt').waitFor({ state: 'attached', ...LONG });
    expect(await activeTab()).toBe('浏览器界面');
    expect(await app.page.locator('.work-space-tab').allTextContents()).toEqual(['文件', '浏览器界面']);
    // The browser's page itself comes with the remote-sites view: the body stays empty.
    const body = app.page.locator('.work-space-pane-browser');
    expect([await body.locator('iframe').count(), (await body.textContent())?.trim()]).toEqual([0, '']);
  });

  it('shows the last terminal command on the terminal tab', async () => {
    await land('[tool] 跑个命令');
    await expect.poll(() => activeTab(), LONG).toBe('命令行');
    await expect.poll(() => app.page.locator('.bash-command').textContent(), LONG).toBe('$ echo hello');
    expect(await app.page.locator('.bash-title').textContent()).toBe('打印问候');
    await expect.poll(() => app.page.locator('.bash-output').textContent(), LONG).toContain('hello');
  });

  it('shows a deleted file as missing and reveals an existing one in the file manager', async () => {
    await land('[write gone.txt] 再见');
    await treeNode('gone.txt').waitFor(LONG);
    await idle();
    rmSync(join(workspace, 'gone.txt'));
    await open('gone.txt');
    await app.page.waitForSelector('.file-preview-not_found', LONG);
    expect(await app.page.locator('.file-preview-state-title').textContent()).toBe('文件不存在或已被删除');
    expect(await app.page.locator('.file-preview-path').textContent()).toBe(join(workspace, 'gone.txt'));

    await inConversation('[write keep.txt] 留着');
    await treeNode('keep.txt').waitFor(LONG);
    await treeNode('keep.txt').locator('.file-tree-reveal').click();
    await expect
      .poll(() => app.calls.filter((c) => c.cmd === 'show_in_folder').map((c) => (c.body as { path: string }).path), LONG)
      .toEqual([join(workspace, 'keep.txt')]);
  });
});
