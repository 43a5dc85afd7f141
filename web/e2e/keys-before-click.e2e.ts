// Keys typed just before a click, in the real window: the shell hands the click to the page only
// once the page has seen the keys, in the page itself and in frames of any kind, and a page that
// never tells does not keep the click for ever.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  childrenOf,
  clickInWindow,
  mainWindowOf,
  makeUntil,
  PATIENCE,
  startShell,
  startTestServer,
  typeKeys,
  type Shell,
  type TestServer,
} from './support';
import { printShellOutputOnFailure } from './support/test-hooks';

// A field and a button whose click tells the top page what the field held at that moment, and
// whether the click was the user's own (not one made by a script). Asked
// to, the first key typed into the field keeps the page (every frame of it) busy for a while, as
// a loaded machine does, while the other keys and the click come.
const FORM_SCRIPT = `
  const field = document.getElementById('field');
  document.getElementById('send').addEventListener('click', (event) =>
    window.top.postMessage({ sent: field.value, trusted: event.isTrusted }, '*'));
  window.addEventListener('message', (event) => {
    if (event.data !== 'busy') return;
    field.addEventListener('keydown', () => { const end = performance.now() + 1500; while (performance.now() < end); }, { once: true });
    window.top.postMessage({ busy: true }, '*');
  });`;
const FORM = `<input id="field" style="position:absolute;left:0;top:0;width:240px;height:30px">
<button id="send" style="position:absolute;left:0;top:40px;width:120px;height:30px">send</button>`;
const PAGE = `<!doctype html><body style="margin:0">${FORM}<script>${FORM_SCRIPT}</script></body>`;
const GAVE_UP = 'a click waits for them no longer';

let shell: Shell;
let server: TestServer;

beforeAll(async () => {
  server = await startTestServer({ '/form.html': (_req, res) => void res.writeHead(200, { 'content-type': 'text/html' }).end(PAGE) });
  shell = await startShell();
  await shell.waitFor(`document.readyState === 'complete' && document.body !== null`, 'the first page', PATIENCE);
});

printShellOutputOnFailure(() => shell);

afterAll(async () => {
  await shell?.stop();
  await server?.close();
});

type Holder = 'the page itself' | 'a frame of another origin' | 'an inline frame';

/** Puts the form over the page, in `holder`; answers where its field and button are in the window. */
async function placeForm(holder: Holder): Promise<{ field: { x: number; y: number }; send: { x: number; y: number } }> {
  const corner = await shell.driver.executeAsync<{ x: number; y: number }>(
    `const [holder, form, script, page, origin, done] = arguments;
     document.getElementById('form-holder')?.remove();
     window.__sent = [];
     window.__busy = false;
     window.onmessage = (event) => {
       if (event.data && 'sent' in event.data) window.__sent.push({ sent: event.data.sent, trusted: event.data.trusted });
       if (event.data && event.data.busy) window.__busy = true;
     };
     const box = document.createElement(holder === 'the page itself' ? 'div' : 'iframe');
     box.id = 'form-holder';
     box.style.cssText = 'position:fixed;left:40px;top:40px;width:300px;height:120px;z-index:100000;background:#fff;border:0';
     const corner = () => { const r = box.getBoundingClientRect(); done({ x: r.left, y: r.top }); };
     if (holder === 'the page itself') box.innerHTML = form;
     else {
       box.onload = corner;
       if (holder === 'an inline frame') box.srcdoc = page;
       else box.src = origin + '/form.html';
     }
     document.body.appendChild(box);
     if (holder === 'the page itself') {
       // A script set through innerHTML does not run.
       new Function(script)();
       corner();
     }`,
    [holder, FORM, FORM_SCRIPT, PAGE, server.origin],
  );
  return { field: { x: corner.x + 120, y: corner.y + 15 }, send: { x: corner.x + 60, y: corner.y + 55 } };
}

/** Clicks into the form's field with a real click and waits until it has the focus. */
async function focusField(holder: Holder, field: { x: number; y: number }): Promise<void> {
  clickInWindow(mainWindowOf(shell), field.x, field.y);
  const focused =
    holder === 'the page itself'
      ? `document.activeElement && document.activeElement.id === 'field'`
      : `document.activeElement && document.activeElement.id === 'form-holder'`;
  await shell.waitFor(focused, 'the field to take the focus', PATIENCE);
}

describe('keys typed just before a click', () => {
  it.each<Holder>(['the page itself', 'a frame of another origin', 'an inline frame'])(
    'are all in the field when the click comes, on a busy page, with the form in %s',
    async (holder) => {
      const { field, send } = await placeForm(holder);
      await focusField(holder, field);
      await shell.driver.executeSync(
        `const holder = document.getElementById('form-holder');
         (holder.tagName === 'IFRAME' ? holder.contentWindow : window).postMessage('busy', '*');
         return null;`,
      );
      await shell.waitFor(`window.__busy`, 'the form to be ready to keep the page busy', PATIENCE);
      const before = shell.output().split(GAVE_UP).length;
      typeKeys('walk@qq.com');
      clickInWindow(mainWindowOf(shell), send.x, send.y);
      const clicks = await shell.waitFor<unknown[]>(`window.__sent.length > 0 && window.__sent`, 'the click', PATIENCE);
      expect(clicks).toEqual([{ sent: 'walk@qq.com', trusted: true }]);
      // The page told of every key: no click waited for the shell to give up.
      expect(shell.output().split(GAVE_UP).length).toBe(before);
    },
  );

  it('goes to a page that never tells of the keys, once the shell gives up waiting', async () => {
    const { field, send } = await placeForm('the page itself');
    await focusField('the page itself', field);
    const webProcesses = childrenOf(shell.pid).filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
    expect(webProcesses.length).toBeGreaterThan(0);
    for (const pid of webProcesses) process.kill(pid, 'SIGSTOP');
    try {
      typeKeys('walk');
      clickInWindow(mainWindowOf(shell), send.x, send.y);
      // Told while the page still cannot take anything: the click was handed on without the keys' word.
      await makeUntil(PATIENCE)(() => shell.output().includes(GAVE_UP), 'the shell to give up waiting for the keys');
    } finally {
      for (const pid of webProcesses) process.kill(pid, 'SIGCONT');
    }
    await shell.waitFor(`window.__sent.length > 0`, 'the click', PATIENCE);
  });
});
