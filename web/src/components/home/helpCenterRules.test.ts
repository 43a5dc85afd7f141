import { describe, expect, it } from 'vitest';
import { initialUsageInfo } from '../../stores/balance';
import { BAR_BLUE, BAR_RED, isPaidMode, usageBlocks } from './helpCenterRules';

describe('plan badge', () => {
  it.each([
    ['pool-vantor', 'VANTOR', true, true],
    ['pool-default', 'DEFAULT', true, true],
    ['pool-free', 'FREE', true, false],
    ['pool-vantor', 'VANTOR', false, false],
    ['', '', true, false],
  ])('provider %j of type %j, ordered %s: paid %s', (provider, type, ordered, paid) => {
    expect(isPaidMode(provider, type, ordered)).toBe(paid);
  });

  it('draws each period: over-quota as 0 % in blue, above 90 % in red, no use as its own note', () => {
    const usage = {
      ...initialUsageInfo(),
      dayUsedCount: 120,
      dayInitCount: 100,
      dayRefreshTime: 93784,
      weekUsedCount: 9100,
      weekInitCount: 10000,
      weekRefreshTime: 60,
      monthUsedCount: 0,
      monthInitCount: 5000,
    };
    expect(usageBlocks(usage)).toEqual([
      { title: ' 近5小时用量 ', note: '(1天2时3分钟后刷新)', percent: 0, color: BAR_BLUE, counts: '120/100' },
      { title: ' 近1周用量 ', note: '(1分钟后刷新)', percent: 91, color: BAR_RED, counts: '9,100/10,000' },
      { title: ' 近1月用量 ', note: ' (当前时段暂无用量) ', percent: 0, color: BAR_BLUE, counts: '0/5,000' },
    ]);
  });
});
