// The workspace panel in the real shell: a PDF whose text needs a packed
// character map previews with the renderer's worker and maps from the program's
// own assets, and a reveal reaches the desktop's opener when no file manager
// owns the session bus name.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pdfDocument } from '../test-support/fileFixtures';
import { sendPrompt, signInInShell, startApp, until, PATIENCE, type App, type Shell } from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

const LONG = PATIENCE;
let app: App | undefined;
let shell: Shell;
let scratch: string;
let documents: string;

const NODE = (label: string): string =>
  `[...document.querySelectorAll('.file-tree .vexlo-tree-node')].find((node) => node.textContent.includes(${JSON.stringify(label)}))`;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-e2e-'));
  documents = join(scratch, 'documents');
  mkdirSync(documents);
  writeFileSync(join(documents, 'cid.pdf'), pdfDocument(1, { cidText: true }));
  writeFileSync(join(documents, 'rows.csv'), ['编号,名称', ...Array.from({ length: 3_000 }, (_, i) => `${i},商品 ${i}`)].join('\n'));
  // The application's private bus has no owner of the file manager's name, and its xdg-open records.
  app = await startApp();
  shell = app.shell;
  await signInInShell(shell, app.cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  await sendPrompt(shell, `[file ${documents}]`, { scope: '.chat-input-page' });
  await shell.waitFor(`Boolean(${NODE('cid.pdf')})`, 'the tree to list the document', LONG);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await app?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

describe('workspace preview in the real shell', () => {
  it('draws a PDF that needs a packed character map, with the worker and maps from the app', async () => {
    // The web view keeps no resource timing for the app's own scheme: note what the renderer asks for.
    await shell.driver.executeSync(`
      const seen = (window.__pdfAssets = { workers: [], fetched: [] });
      const PageWorker = window.Worker;
      window.Worker = class extends PageWorker {
        constructor(url, options) {
          seen.workers.push([String(url), options?.type ?? 'classic']);
          super(url, options);
        }
      };
      const pageFetch = window.fetch;
      window.fetch = (input, init) => {
        seen.fetched.push(String(input?.url ?? input));
        return pageFetch(input, init);
      };
      // The renderer reads from a scheme other than http(s) with XMLHttpRequest.
      const pageOpen = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        seen.fetched.push(String(url));
        return pageOpen.call(this, method, url, ...rest);
      };
      ${NODE('cid.pdf')}.click();
      return null;`);
    await shell.waitFor(`(document.querySelector('.file-preview-pdf-page')?.textContent ?? '') === '1 / 1'`, 'the PDF to open', LONG);
    const inked = `(() => {
      const canvas = document.querySelector('.file-preview-pdf canvas');
      if (!canvas || canvas.width === 0) return 0;
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 128) dark += 1;
      return dark;
    })()`;
    expect(await shell.waitFor<number>(inked, 'the page to be drawn', LONG)).toBeGreaterThan(100);

    const assets = await shell.driver.executeSync<{ workers: string[][]; fetched: string[] }>(`return window.__pdfAssets;`);
    expect(assets.workers).toEqual([[expect.stringMatching(/^tarnwick:\/\/app\/assets\/pdf\.worker[^/]*\.mjs$/), 'module']]);
    // The font's encoding map and the map from its characters to text.
    expect(assets.fetched.filter((url) => url.includes('/pdfjs/')).sort()).toEqual([
      'tarnwick://app/pdfjs/cmaps/Adobe-GB1-UCS2.bcmap',
      'tarnwick://app/pdfjs/cmaps/UniGB-UCS2-H.bcmap',
    ]);
    // A worker that fails to start, or a map that fails to load, is reported as a warning in the forwarded log.
    expect(shell.output()).not.toMatch(/CMap|fake worker|worker.*(error|fail)/i);
  });

  it('reads a CSV in its worker from the app\'s own assets and draws the rows in view', async () => {
    await shell.driver.executeSync(`
      const seen = (window.__csvWorkers = []);
      const PageWorker = window.Worker;
      window.Worker = class extends PageWorker {
        constructor(url, options) {
          seen.push([String(url), options?.type ?? 'classic']);
          super(url, options);
        }
      };
      ${NODE('rows.csv')}.click();
      return null;`);
    const drawn = `(() => {
      const rows = [...document.querySelectorAll('.file-preview-csv tbody tr')];
      const sizer = document.querySelector('.file-preview-csv .preview-table-sizer');
      return rows.length > 0 && sizer && parseFloat(sizer.style.height) > 3000 * 20 ? [rows.length, rows[0].textContent] : null;
    })()`;
    const [count, first] = await shell.waitFor<[number, string]>(drawn, 'the table to be drawn', LONG);
    expect(first).toBe('0商品 0');
    expect(count).toBeLessThan(100);
    expect(await shell.driver.executeSync<string[][]>(`return window.__csvWorkers;`)).toEqual([
      [expect.stringMatching(/^tarnwick:\/\/app\/assets\/csvReader\.worker[^/]*\.js$/), 'module'],
    ]);
    expect(shell.output()).not.toMatch(/csvReader|读取文件失败/);

    // In the narrow panel: no cell of a short text is cut, and rows scrolled up stay under the header.
    expect(await shell.driver.executeSync<string[]>(`
      return [...document.querySelectorAll('.file-preview-csv th, .file-preview-csv tbody td')]
        .filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent);`)).toEqual([]);
    await shell.driver.executeSync(`document.querySelector('.file-preview-csv').scrollTop = 300; return null;`);
    await shell.waitFor(`document.querySelector('.file-preview-csv tbody tr[data-row="30"]') !== null`, 'the scrolled rows', LONG);
    const shot = (await shell.driver.screenshot()).toString('base64');
    // The header's top edge, above its own text: only its background and borders.
    const darkest = await shell.driver.value<number>(`
      const scroller = document.querySelector('.file-preview-csv');
      const box = scroller.getBoundingClientRect();
      const picture = new Image();
      picture.src = 'data:image/png;base64,' + arguments[0];
      await picture.decode();
      const canvas = document.createElement('canvas');
      canvas.width = picture.width;
      canvas.height = picture.height;
      const context = canvas.getContext('2d');
      context.drawImage(picture, 0, 0);
      const scale = picture.width / window.innerWidth;
      const { data } = context.getImageData(Math.round(box.x * scale), Math.round(box.y * scale), Math.round(scroller.clientWidth * scale), Math.round(5 * scale));
      let darkest = 255;
      for (let at = 0; at < data.length; at += 4) darkest = Math.min(darkest, data[at], data[at + 1], data[at + 2]);
      return darkest;`, [shot]);
    expect(darkest).toBeGreaterThan(200);
  });

  it('reveals the document through xdg-open with the folder\'s file:// URI', async () => {
    await shell.driver.executeSync(`${NODE('cid.pdf')}.querySelector('.file-tree-reveal').click(); return null;`);
    expect(await until(() => app!.reveals().length > 0 && app!.reveals(), 'the reveal')).toEqual([[`file://${documents}`]]);
  });
});
