import { describe, expect, it } from 'vitest';
import { creditPercent, customerTypeName, formatCountdown, formatNumber, isRenewable, planStatus, usagePercent } from './usageFormat';

describe('usage texts', () => {
  it.each([
    [50, 100, 50],
    [1, 200, 1], // 0.5 rounds half up
    [2, 3, 67],
    [0, 100, 0],
    [5, 0, 0],
    [undefined, 100, 0],
    [120, 100, 0],
    [100, 100, 100],
  ])('usagePercent(%s, %s) = %s', (used, limit, percent) => {
    expect(usagePercent(used, limit)).toBe(percent);
  });

  it.each([
    [0, 1000, 0],
    [250, 750, 25],
  ])('creditPercent(%s used, %s left) = %s', (used, left, percent) => {
    expect(creditPercent(used, left)).toBe(percent);
  });

  it.each([
    [1234567, '1,234,567'],
    [0, '0'],
    ['1000', '1,000'],
    ['abc', '0'],
    [undefined, '0'],
    [null, '0'],
  ])('formatNumber(%s) = %s', (value, text) => {
    expect(formatNumber(value)).toBe(text);
  });

  it.each([
    [3600, '(01时后刷新)'],
    [59, '(0分后刷新)'],
    [-5, '(0分后刷新)'],
    ['x', '(0分后刷新)'],
    [86400 + 2 * 3600 + 5 * 60, '(1天02时5分钟后刷新)'],
    [2 * 86400 + 61, '(2天1分钟后刷新)'],
  ])('formatCountdown(%s) = %s', (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });

  it.each([
    ['ONCE_USING', '', '生效中', 'success'],
    ['FROZEN', '', '已暂停', 'warning'],
    ['CHANGED_NOT_EFFECT', '', '已升级未生效', 'primary'],
    ['UNKNOWN', '2000-01-01 00:00:00', '已到期暂停', 'warning'],
    ['UNKNOWN', '2999-01-01 00:00:00', '生效中', 'success'],
    ['SOMETHING_NEW', '', '未知状态', 'default'],
  ])('planStatus(%s, %s)', (status, expire, text, color) => {
    expect(planStatus(status, expire)).toEqual({ text, color });
  });

  it('names renewable statuses and customer types', () => {
    expect(['MONTH_USING', 'MONTH_NONE', 'MONTH_EXPIRED_FROZEN', 'CHANGED_EFFECT', 'ONCE_USING'].map(isRenewable)).toEqual([
      true, true, true, true, false,
    ]);
    expect([0, 1, 2, 3, 7, null, '3'].map(customerTypeName)).toEqual([
      '政企集团客户', '内部客户', '省集团客户', '互联网客户', '其他客户', '其他客户', '互联网客户',
    ]);
  });
});
