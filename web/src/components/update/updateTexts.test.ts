import { describe, expect, it } from 'vitest';
import { footerButtons, formatBytes, progressTexts, type UpdateDialogState } from './updateTexts';
import { isMacUserAgent } from '../../utils/userAgent';
import { installersRunHere, updateOsFor } from './updateOs';

describe('byte texts', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1.5 * 1024 * 1024, '1.5 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [2048 * 1024 ** 3, '2048 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('progress texts', () => {
  it.each([
    [{ downloaded: 1536, total: 3 * 1024 * 1024, percentage: 42.9 }, false, { barPercent: 42.9, percentLabel: '42%', amountLine: '已下载 1.5 KB/3.0 MB' }],
    // An unknown total shows the amount so far on both sides.
    [{ downloaded: 2048, total: 0, percentage: 0 }, false, { barPercent: 0, percentLabel: '0%', amountLine: '已下载 2.0 KB/2.0 KB' }],
    [{ downloaded: 10, total: 10, percentage: 130 }, false, { barPercent: 100, percentLabel: '130%', amountLine: '已下载 10 B/10 B' }],
    [{ downloaded: 0, total: 0, percentage: 0 }, true, { barPercent: 100, percentLabel: '0%', amountLine: '已下载 0 B/0 B' }],
  ])('%j (installing %s)', (progress, installing, expected) => {
    expect(progressTexts(progress, installing)).toEqual(expected);
  });
});

describe('footer', () => {
  const base: UpdateDialogState = {
    downloading: false,
    installing: false,
    ready: false,
    error: null,
    countdown: null,
    forceUpdate: false,
    stagedInstallerPath: null,
  };
  it.each<[string, Partial<UpdateDialogState>, string[]]>([
    ['initial', {}, ['暂不更新', '立即更新']],
    ['initial with a staged installer', { stagedInstallerPath: '/d/a.exe' }, ['暂不更新', '立即重启']],
    ['downloading', { downloading: true }, []],
    ['ready', { ready: true }, ['稍后重启', '立即重启']],
    ['ready, forced, counting', { ready: true, forceUpdate: true, countdown: 2 }, ['立即重启 (2s)']],
    ['ready, forced, count over', { ready: true, forceUpdate: true, countdown: 0 }, ['立即重启']],
    ['failed', { error: '下载失败，请重试' }, ['暂不更新', '重试']],
    ['failed with a staged installer', { error: '安装失败', stagedInstallerPath: '/d/a.exe' }, ['暂不更新', '重试']],
    ['the installer would not start', { error: '安装失败', failedInstaller: '/d/a.exe' }, ['暂不更新']],
    ['installing', { installing: true }, ['准备安装...']],
    ['an installer this system cannot start', { unrunnable: '/d/a.exe', stagedInstallerPath: '/d/a.exe' }, ['暂不更新']],
    ['the same, forced', { unrunnable: '/d/a.exe', forceUpdate: true }, ['暂不更新']],
  ])('%s', (_name, state, labels) => {
    const buttons = footerButtons({ ...base, ...state });
    expect(buttons.map((b) => b.label)).toEqual(labels);
    expect(buttons.filter((b) => b.disabled).map((b) => b.label)).toEqual(state.installing ? ['准备安装...'] : []);
  });
});

describe('installer choice', () => {
  it.each([
    ['windows', 'x86_64', 'windowsClient'],
    ['windows', 'aarch64', 'windowsClient'],
    ['linux', 'x86_64', 'windowsClient'],
    ['macos', 'aarch64', 'macAppleClient'],
    ['macos', 'arm64', 'macAppleClient'],
    ['macos', 'x86_64', 'macIntelClient'],
  ])('%s on %s asks for %s', (platform, arch, os) => {
    expect(updateOsFor({ platform, arch })).toBe(os);
  });

  it.each([
    [{ platform: 'windows' }, true],
    [{ platform: 'macos' }, true],
    [{ platform: 'linux' }, false],
    [null, true],
  ])('installers run on %j: %s', (info, runs) => {
    expect(installersRunHere(info)).toBe(runs);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['something MAC OS X something', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', false],
  ])('%s is macOS: %s', (agent, mac) => {
    expect(isMacUserAgent(agent)).toBe(mac);
  });
});
