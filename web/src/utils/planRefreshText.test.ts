import { describe, expect, it } from 'vitest';
import { planRefreshText } from './planRefreshText';

describe('plan refresh text', () => {
  it.each([
    [93784, '(1天2时3分钟后刷新)'],
    [3600, '(1时后刷新)'],
    [86400 + 60, '(1天1分钟后刷新)'],
    [59, '(0分后刷新)'],
    [0, '(0分后刷新)'],
    [-30, '(0分后刷新)'],
    ['abc', '(0分后刷新)'],
    [undefined, '(0分后刷新)'],
  ])('%s seconds: %s', (seconds, text) => {
    expect(planRefreshText(seconds)).toBe(text);
  });
});
