import { afterEach, describe, expect, it } from 'vitest';
import { app, currentWindowLabel, emit, emitTo, invoke, listen, log, LogLevel, type IpcEvent } from './index';
import { installMockBridge, type MockBridge } from './testing';

let mock: MockBridge | undefined;

afterEach(() => {
  mock?.uninstall();
  mock = undefined;
});

describe('invoke', () => {
  it('passes the body through and resolves with the value as the shell sent it', async () => {
    const answer = { items: [1, 'two', null], nested: { ok: true } };
    mock = installMockBridge({ commands: { get_things: () => answer } });

    await expect(invoke('get_things', { skillId: 'a', pageSize: 3 })).resolves.toEqual(answer);
    await invoke('get_things');
    const bytes = new Uint8Array([0, 255, 7]);
    await invoke('get_things', bytes);

    expect(mock.calls.map((c) => c.body)).toEqual([{ skillId: 'a', pageSize: 3 }, {}, bytes]);
    expect(mock.calls[2]?.body).toBeInstanceOf(Uint8Array);
  });

  it.each([
    ['a plain error text', '读取配置文件失败: denied'],
    ['a text that looks like JSON', '{"code":1}'],
    ['an object', { code: 7, message: 'no' }],
  ])('rejects with the shell value unchanged: %s', async (_name, value) => {
    mock = installMockBridge({
      commands: {
        failing: () => {
          throw value;
        },
      },
    });
    await expect(invoke('failing')).rejects.toEqual(value);
  });

  it('rejects an unknown command with the shell text', async () => {
    mock = installMockBridge();
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects, rather than throws, outside the shell', async () => {
    const pending = invoke('get_app_data_dir');
    await expect(pending).rejects.toThrow('IPC bridge unavailable');
  });
});

describe('facility wrappers', () => {
  it.each([
    [() => app.getVersion(), 'plugin:app|version', '1.5.0'],
    [() => app.getName(), 'plugin:app|name', 'Tarnwick'],
    [() => app.getIdentifier(), 'plugin:app|identifier', 'com.velbra.tarnwick-desktop'],
  ])('%#: calls %s', async (call, cmd, value) => {
    mock = installMockBridge({ commands: { [cmd]: () => value } });
    await expect(call()).resolves.toBe(value);
    expect(mock.calls).toEqual([{ cmd, body: {} }]);
  });

  it('sends log lines with the numeric level', async () => {
    mock = installMockBridge({ commands: { 'plugin:log|log': () => null } });
    await log(LogLevel.Warn, 'disk almost full', 'src/views/Home.vue:12');
    await log(LogLevel.Trace, 'tick');
    expect(mock.calls).toEqual([
      { cmd: 'plugin:log|log', body: { level: 4, message: 'disk almost full', location: 'src/views/Home.vue:12' } },
      { cmd: 'plugin:log|log', body: { level: 1, message: 'tick' } },
    ]);
  });

  it('reports the window label', () => {
    mock = installMockBridge({ windowLabel: 'about' });
    expect(currentWindowLabel()).toBe('about');
  });
});

describe('events', () => {
  it('delivers events until unlisten, then stops', async () => {
    mock = installMockBridge();
    const seen: IpcEvent<{ n: number }>[] = [];
    const unlisten = await listen<{ n: number }>('download-progress', (e) => seen.push(e));

    mock.deliver('download-progress', { n: 1 });
    mock.deliver('other', { n: 99 });
    await unlisten();
    mock.deliver('download-progress', { n: 2 });

    expect(seen).toEqual([{ event: 'download-progress', payload: { n: 1 } }]);
    expect(mock.listenerCount('download-progress')).toBe(0);
  });

  it('brings a page emit back to the page, and emitTo only to the addressed window', async () => {
    mock = installMockBridge({ windowLabel: 'main' });
    const seen: unknown[] = [];
    await listen('ping', (e) => seen.push(e.payload));

    await emit('ping', 1);
    await emitTo('about', 'ping', 2);
    await emitTo('main', 'ping', 3);

    expect(seen).toEqual([1, 3]);
    expect(mock.emitted).toEqual([
      { target: null, event: 'ping', payload: 1 },
      { target: 'about', event: 'ping', payload: 2 },
      { target: 'main', event: 'ping', payload: 3 },
    ]);
  });
});
