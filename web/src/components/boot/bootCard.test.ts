import { describe, expect, it } from 'vitest';
import { bootErrorMessage, progressPercent } from './bootCard';

describe('boot card', () => {
  it.each([
    [null, '无法连接到服务器，请检查网络连接后重试'],
    ['', '无法连接到服务器，请检查网络连接后重试'],
    ['   ', '无法连接到服务器，请检查网络连接后重试'],
    ['{"errorMessage":"设备已停用","code":3}', '设备已停用'],
    ['{"code":3}', '{"code":3}'],
    ['engine 端口未分配', 'engine 端口未分配'],
  ])('message for %j is %s', (error, expected) => {
    expect(bootErrorMessage(error)).toBe(expected);
  });

  it.each([
    ['loading', 20],
    ['system', 20],
    ['config', 40],
    ['engine', 80],
    ['auth', 100],
  ] as const)('progress at %s is %i%%', (step, percent) => {
    expect(progressPercent(step)).toBe(percent);
  });
});
