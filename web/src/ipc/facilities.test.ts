import { afterEach, describe, expect, it, vi } from 'vitest';
import { appWindow, clipboard, dialog, fs, notification, opener } from './index';
import { fakeClipboard, fakeDesktop, fakeDialogs, fakeFs, installMockBridge, type MockBridge } from './testing';

let mock: MockBridge | undefined;
const undo: Array<() => void> = [];

afterEach(() => {
  for (const step of undo.splice(0)) step();
  mock?.uninstall();
  mock = undefined;
  document.body.innerHTML = '';
});

describe('fs', () => {
  it('writes, lists, stats, reads and removes through the facility', async () => {
    mock = installMockBridge();
    const tree = fakeFs(mock, () => 1_700_000_000_000);
    await fs.mkdir('/home/u/工作 文件夹/a', { recursive: true });
    await fs.writeTextFile('/home/u/工作 文件夹/a/note.md', '你好');
    await fs.writeFile('/home/u/工作 文件夹/bytes.bin', new Uint8Array([0, 200, 255]));

    expect(await fs.exists('/home/u/工作 文件夹/a/note.md')).toBe(true);
    expect(await fs.stat('/home/u/工作 文件夹/bytes.bin')).toEqual({
      isFile: true,
      isDirectory: false,
      isSymlink: false,
      size: 3,
      mtime: 1_700_000_000_000,
    });
    const names = (await fs.readDir('/home/u/工作 文件夹')).map((e) => [e.name, e.isDirectory]);
    expect(names.sort()).toEqual([
      ['a', true],
      ['bytes.bin', false],
    ]);
    expect(await fs.readTextFile('/home/u/工作 文件夹/a/note.md')).toBe('你好');
    expect(await fs.readFile('/home/u/工作 文件夹/bytes.bin')).toEqual(new Uint8Array([0, 200, 255]));

    await expect(fs.remove('/home/u/工作 文件夹')).rejects.toBe("failed to remove '/home/u/工作 文件夹': Directory not empty");
    await fs.remove('/home/u/工作 文件夹', { recursive: true });
    expect(await fs.exists('/home/u/工作 文件夹/a')).toBe(false);
    expect(tree.nodes.has('/home/u')).toBe(true);
    // The bytes left as bytes, not as a list of numbers.
    expect(mock.calls.find((c) => c.cmd === 'plugin:fs|write_file')?.body).toMatchObject({
      contents: expect.any(Uint8Array),
    });
  });

  it('passes the shell text of a failure on unchanged', async () => {
    mock = installMockBridge();
    fakeFs(mock);
    await expect(fs.readTextFile('/nope.txt')).rejects.toBe("failed to read '/nope.txt': No such file or directory");
  });
});

describe('dialog and clipboard', () => {
  it('sends open and save options inside `options` and the questions flat', async () => {
    mock = installMockBridge();
    const dialogs = fakeDialogs(mock);
    dialogs.answer('open', ['/a.png', '/b.PNG']);
    dialogs.answer('ask', true);
    const picked = await dialog.open({ multiple: true, filters: [{ name: '图片', extensions: ['png'] }] });
    const saved = await dialog.save({ defaultPath: 'report.zip' });
    const yes = await dialog.ask('删除吗？', { title: '确认', kind: 'warning' });
    const no = await dialog.confirm('继续吗？', '提示');
    await dialog.message('完成');
    expect([picked, saved, yes, no]).toEqual([['/a.png', '/b.PNG'], null, true, false]);
    expect(dialogs.shown).toEqual([
      { cmd: 'open', body: { options: { multiple: true, filters: [{ name: '图片', extensions: ['png'] }] } } },
      { cmd: 'save', body: { options: { defaultPath: 'report.zip' } } },
      { cmd: 'ask', body: { message: '删除吗？', title: '确认', kind: 'warning' } },
      { cmd: 'confirm', body: { message: '继续吗？', title: '提示' } },
      { cmd: 'message', body: { message: '完成' } },
    ]);
  });

  it('reads back what was written, and what a test staged', async () => {
    mock = installMockBridge();
    const board = fakeClipboard(mock, { image: 'data:image/png;base64,AAAA' });
    expect([await clipboard.hasImage(), await clipboard.readImageBase64()]).toEqual([true, 'data:image/png;base64,AAAA']);
    await clipboard.writeText('复制的文字');
    expect([await clipboard.readText(), await clipboard.hasImage()]).toEqual(['复制的文字', false]);
    board.files = ['/tmp/a b.txt'];
    expect([await clipboard.hasFiles(), await clipboard.readFiles()]).toEqual([true, ['/tmp/a b.txt']]);
  });
});

describe('notification', () => {
  it('is granted, shows title and body, and rejects with the shell text without a server', async () => {
    mock = installMockBridge();
    const desktop = fakeDesktop(mock);
    expect([await notification.isPermissionGranted(), await notification.requestPermission()]).toEqual([true, 'granted']);
    await notification.sendNotification({ title: '', body: '任务【周报】已处理完成' });
    expect(desktop.notifications).toEqual([{ title: '', body: '任务【周报】已处理完成' }]);
    desktop.notificationError = 'The name org.freedesktop.Notifications was not provided';
    await expect(notification.sendNotification('x')).rejects.toBe(desktop.notificationError);
  });
});

// Clicks on links are tested in the real shell: this page environment follows a link
// before the click reaches the document, which the web view does not.
describe('external link routing', () => {
  // Stands in for the web view's own window.open for the duration of one test.
  function stubOpen() {
    const saved = window.open;
    const stub = vi.fn(() => null);
    window.open = stub;
    undo.push(() => (window.open = saved));
    return stub;
  }

  it.each([
    ['an https URL', 'https://docs.tarnwick.example/guide?a=1', ['https://docs.tarnwick.example/guide?a=1']],
    ['a mailto URL', 'mailto:help@tarnwick.example', ['mailto:help@tarnwick.example']],
    ['an upper-case scheme', 'HTTP://127.0.0.1:9/x', ['http://127.0.0.1:9/x']],
    ['a javascript: URL', 'javascript:void(0)', []],
    ['a file: URL', 'file:///etc/passwd', []],
  ])('routes window.open of %s to the default handler only when the opener may open it', async (_n, url, opened) => {
    mock = installMockBridge();
    const desktop = fakeDesktop(mock);
    const original = stubOpen();
    undo.push(opener.installExternalLinkRouting());
    expect(window.open(url, '_blank')).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(desktop.opened).toEqual(opened);
    expect(original).toHaveBeenCalledTimes(opened.length === 0 ? 1 : 0);
  });

  it('leaves window.open to the app itself alone, and stops routing when undone', async () => {
    mock = installMockBridge();
    const desktop = fakeDesktop(mock);
    const original = stubOpen();
    const stop = opener.installExternalLinkRouting();
    window.open(`${location.origin}/#/settings`);
    stop();
    window.open('https://c.example/');
    await new Promise((r) => setTimeout(r, 0));
    expect(desktop.opened).toEqual([]);
    expect(original).toHaveBeenCalledTimes(2);
  });
});

describe('window', () => {
  it('acts on the calling window: about may close itself, main may not', async () => {
    mock = installMockBridge({ windowLabel: 'about' });
    const desktop = fakeDesktop(mock);
    const about = appWindow.currentWindow();
    await about.show();
    await about.setFocus();
    await about.hide();
    await about.close();
    expect([about.label, desktop.windowCalls]).toEqual(['about', ['show', 'set_focus', 'hide', 'close']]);
    mock.uninstall();

    mock = installMockBridge({ windowLabel: 'main' });
    fakeDesktop(mock);
    await expect(appWindow.currentWindow().close()).rejects.toBe('plugin:window|close not allowed on window main');
  });

  it('reports focus changes of this window', async () => {
    mock = installMockBridge();
    const seen: boolean[] = [];
    const unlisten = await appWindow.currentWindow().onFocusChanged((focused) => seen.push(focused));
    mock.deliver('window-focus-changed', { focused: true });
    mock.deliver('window-focus-changed', { focused: false });
    await unlisten();
    mock.deliver('window-focus-changed', { focused: true });
    expect(seen).toEqual([true, false]);
  });

  it.each([
    ['the region itself', '#region', 0, 1],
    ['plain text inside it', '#label', 0, 1],
    ['a button inside it', '#button span', 0, 0],
    ['a link inside it', '#link', 0, 0],
    ['an input inside it', '#input', 0, 0],
    ['editable text inside it', '#editable', 0, 0],
    ['a menu entry inside it', '#entry span', 0, 0],
    ['a section title of a menu inside it', '#section', 0, 0],
    ['an overlay marked interactive inside it', '#overlay', 0, 0],
    ['the region with the secondary button', '#region', 2, 0],
    ['outside any region', '#outside', 0, 0],
  ])('a press on %s', async (_name, selector, button, drags) => {
    mock = installMockBridge();
    const desktop = fakeDesktop(mock);
    undo.push(appWindow.installDragRegions());
    document.body.innerHTML = `
      <header id="region" data-drag-region>
        <span id="label">标题</span>
        <button id="button"><span>x</span></button>
        <a id="link" href="#/a">a</a>
        <input id="input">
        <div id="editable" contenteditable="true">text</div>
        <div role="menu"><div id="section">默认站点</div><div id="entry" role="menuitem"><span>本地</span></div></div>
        <div id="overlay" data-interactive></div>
      </header>
      <main id="outside">content</main>`;
    document.querySelector(selector)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button }));
    await new Promise((r) => setTimeout(r, 0));
    expect(desktop.windowCalls.filter((c) => c === 'start_dragging')).toHaveLength(drags);
  });
});
