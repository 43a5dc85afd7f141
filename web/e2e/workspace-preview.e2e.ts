// The workspace panel in the real shell: a PDF whose text needs a packed
// character map previews with the renderer's worker and maps from the program's
// own assets, and a reveal reaches the desktop's opener when no file manager
// owns the session bus name.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { StandInCloud } from '../../tools/cloud/cloud.mjs';
import { pdfDocument } from '../test-support/fileFixtures';
import {
  findTopLevelWindow,
  placeEngineStandin,
  setFieldText,
  signInInShell,
  startCloudOnBuildPort,
  startShell,
  terminate,
  type Shell,
} from './support';

const LONG = 900;
let cloud: StandInCloud;
let shell: Shell;
let bus: ChildProcess | undefined;
let scratch: string;
let documents: string;
let opened: string;

/** A private session bus on which nobody owns the file manager's name. */
async function startBareBus(): Promise<string> {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise<string>((resolve, reject) => {
    let text = '';
    bus?.stdout?.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    bus?.on('exit', () => reject(new Error('dbus-daemon ended early')));
  });
}

/** An `xdg-open` first on PATH that writes each argument it gets to a file. */
function recordingOpener(folder: string): string {
  mkdirSync(folder, { recursive: true });
  const script = join(folder, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  return folder;
}

async function sendFromLanding(text: string): Promise<void> {
  const field = '.chat-input-page textarea';
  await setFieldText(shell, field, text);
  await shell.driver.executeSync(`document.querySelector(arguments[0]).focus(); return null;`, [field]);
  const window = findTopLevelWindow(shell.pid, 'Tarnwick');
  if (!window) throw new Error('the main window was not found');
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  execFileSync('xdotool', ['key', 'Return']);
}

const NODE = (label: string): string =>
  `[...document.querySelectorAll('.file-tree .vexlo-tree-node')].find((node) => node.textContent.includes(${JSON.stringify(label)}))`;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tarnwick-workspace-e2e-'));
  documents = join(scratch, 'documents');
  opened = join(scratch, 'opened.txt');
  mkdirSync(documents);
  writeFileSync(join(documents, 'cid.pdf'), pdfDocument(1, { cidText: true }));
  const openerFolder = recordingOpener(join(scratch, 'bin'));
  const busAddress = await startBareBus();
  cloud = await startCloudOnBuildPort();
  shell = await startShell({
    env: { DBUS_SESSION_BUS_ADDRESS: busAddress, PATH: `${openerFolder}:${process.env.PATH ?? ''}` },
    prepare: (_home, binDir) => placeEngineStandin(binDir),
  });
  await signInInShell(shell, cloud);
  await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
  await sendFromLanding(`[file ${documents}]`);
  await shell.waitFor(`Boolean(${NODE('cid.pdf')})`, 'the tree to list the document', LONG);
}, 240_000);

afterEach((context) => {
  if (context.task.result?.state === 'fail') console.error(`--- driver and shell output ---\n${shell?.output().slice(-8000)}`);
});

afterAll(async () => {
  await shell?.stop();
  await cloud?.close();
  if (bus?.pid !== undefined) await terminate([bus.pid]);
  rmSync(scratch, { recursive: true, force: true });
});

describe('workspace preview in the real shell', () => {
  it('draws a PDF that needs a packed character map, with the worker and maps from the app', { timeout: 120_000 }, async () => {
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

  it('reveals the document through xdg-open with the folder\'s file:// URI', { timeout: 60_000 }, async () => {
    await shell.driver.executeSync(`${NODE('cid.pdf')}.querySelector('.file-tree-reveal').click(); return null;`);
    for (let i = 0; i < 100 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 100));
    expect(readFileSync(opened, 'utf8').trim().split('\n')).toEqual([`file://${documents}`]);
  });
});
