import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { formatLogArgs, initLogger } from './logger';
import { clampDelay, MAX_TIMER_DELAY, safeSetTimeout } from './timers';
import { compareVersions, isNewerVersion } from './version';

describe('compareVersions', () => {
  it.each([
    ['1.5', '1.5.0', 0],
    ['1.5.0', '1.5', 0],
    ['1.10.0', '1.9.9', 1],
    ['1.9.9', '1.10.0', -1],
    ['1.x.3', '1.7.2', 1],
    ['1.x.1', '1.7.2', -1],
    ['0-beta', '0', 0],
    ['1.0-beta', '1.0.1', -1],
    ['2.0', '10.0', -1],
    ['13.0', '12.7', 1],
  ])('%s vs %s gives %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it.each([
    ['1.5.0', '1.5.1', true],
    ['1.5.0', '1.5', false],
    ['1.10.0', '1.9.9', false],
    ['1.9.9', '1.10.0', true],
  ])('isNewerVersion(%s, %s) is %s', (current, latest, expected) => {
    expect(isNewerVersion(current, latest)).toBe(expected);
  });
});

describe('clampDelay', () => {
  it.each([
    [1500, 1500],
    [0, 0],
    [-5, 0],
    [Number.NaN, 0],
    [undefined, 0],
    [null, 0],
    [Number.POSITIVE_INFINITY, MAX_TIMER_DELAY],
    [2 ** 31, MAX_TIMER_DELAY],
    [MAX_TIMER_DELAY, MAX_TIMER_DELAY],
  ])('%s -> %s', (delay, expected) => {
    expect(clampDelay(delay)).toBe(expected);
  });

  it('keeps a delay past 2^31 - 1 ms from firing at once', () => {
    vi.useFakeTimers();
    const fired = vi.fn();
    safeSetTimeout(fired, 30 * 24 * 3600 * 1000);
    vi.advanceTimersByTime(1000);
    expect(fired).not.toHaveBeenCalled();
    vi.useRealTimers();
  });
});

describe('formatLogArgs', () => {
  it('writes texts as they are, numbers and plain values as JSON', () => {
    expect(formatLogArgs(['系统信息：', { platform: 'linux', n: [1, null] }, 42, true])).toBe(
      '系统信息： {"platform":"linux","n":[1,null]} 42 true',
    );
  });

  it('keeps the name, message and stack of an error, also inside a value', () => {
    const error = new TypeError('engine gone');
    const alone = formatLogArgs(['Bootstrap 失败', error]);
    expect(alone).toContain('TypeError: engine gone');
    expect(alone).toContain(error.stack?.split('\n')[1]?.trim() ?? 'no stack');
    const nested = formatLogArgs([{ cause: error }, [error]]);
    expect(nested).toContain('TypeError: engine gone');
    expect(nested).not.toContain('{}');
  });

  it.each([
    [['%c[请求]', 'color: #0066cc; font-weight: bold', { url: '/x' }], '[请求] {"url":"/x"}'],
    [['%c[a]%c b', 'color: red', 'color: blue', 1], '[a] b 1'],
    [['%s 用了 %d ms %c!', 'load', '12.7', 'font-weight: bold', 'tail'], 'load 用了 12 ms ! tail'],
    [['%o and %O', { a: 1 }, [2]], '{"a":1} and [2]'],
    [['100%% 完成 %c', 'color: green'], '100% 完成 '],
    // A specifier without an argument left for it stays as written, as in the console.
    [['%c only', 'x'], ' only'],
    [['%s and %c', 'one'], 'one and %c'],
    [['no directive', '%c'], 'no directive %c'],
  ])('applies the console format of %j and drops styles', (args, line) => {
    expect(formatLogArgs(args)).toBe(line);
  });

  it('writes a circular value as text instead of throwing', () => {
    const loop: Record<string, unknown> = { name: 'loop' };
    loop.self = loop;
    expect(() => formatLogArgs([loop, 10n])).not.toThrow();
    expect(formatLogArgs(['x', loop])).toBe('x [object Object]');
  });
});

describe('initLogger', () => {
  let mock: MockBridge | undefined;
  afterEach(() => mock?.uninstall());

  it('forwards each console level once, survives a failing transport and installs only once', async () => {
    const installed = installTestBackend();
    mock = installed.mock;
    const { backend } = installed;
    const quiet = vi.spyOn(process.stdout, 'write').mockImplementation(() => true);
    initLogger();
    initLogger();
    console.log('a', 1);
    console.warn('b');
    console.error('c', new Error('boom'));
    console.debug('d');
    backend.handle('plugin:log|log', () => {
      throw 'log facility down';
    });
    const loop: Record<string, unknown> = {};
    loop.loop = loop;
    expect(() => console.log(loop)).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    quiet.mockRestore();

    const lines = backend.logs.map((l) => [l.level, l.message.split('\n')[0]]);
    expect(lines).toEqual([
      [3, '[Logger] 初始化完成，使用 plugin:log'],
      [3, 'a 1'],
      [4, 'b'],
      [5, 'c Error: boom'],
      [2, 'd'],
    ]);
  });
});
