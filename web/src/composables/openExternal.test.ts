// A page outside the app that the desktop cannot open: the user is told, whether the open came
// from the app's own code or from a link in a page, and nothing is said when it opened.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestBackend, type TestBackend } from '../ipc/testBackend';
import { installExternalLinkRouting } from '../ipc/opener';
import type { MockBridge } from '../ipc/testing';
import { openExternal, reportOpenFailure } from './openExternal';

let mock: MockBridge;
let backend: TestBackend;
const toasts = () => [...document.querySelectorAll('.vexlo-message-error .vexlo-message-content')].map((e) => e.textContent);

beforeEach(() => {
  document.body.innerHTML = '';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

function withOpener(answer: () => unknown): void {
  ({ mock, backend } = installTestBackend({ handlers: { 'plugin:opener|open_url': answer } }));
}

describe('opening outside the app', () => {
  it.each([
    ['opens', (): unknown => null, true, []],
    ['no program for it', (): unknown => Promise.reject('Operation not supported'), false, ['打开链接失败: Operation not supported']],
  ] as Array<[string, () => unknown, boolean, string[]]>)('openExternal: %s', async (_name, answer, opened, shown) => {
    withOpener(answer);
    expect(await openExternal('https://docs.tarnwick.example/')).toBe(opened);
    expect(toasts()).toEqual(shown);
    // The toast tells the user; the terminal (warnings and errors) does not repeat it.
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('tells of a link in a page that could not be opened', async () => {
    withOpener(() => Promise.reject('Operation not supported'));
    const undo = installExternalLinkRouting(window, reportOpenFailure);
    const link = Object.assign(document.createElement('a'), { href: 'https://example.org/page', textContent: '链接' });
    document.body.appendChild(link);
    link.click();
    await vi.waitFor(() => expect(toasts()).toEqual(['打开链接失败: Operation not supported']), { timeout: 20_000 });
    expect(backend.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.body)).toEqual([{ url: 'https://example.org/page' }]);
    undo();
  });
});
