import { describe, expect, it } from 'vitest';
import { buildCron, deliveryText, describeCron, formatScheduleTime, parseCron, planText, type SchedulePlan } from './cron';

// [expression, plan (null: none), text shown, expression built back from the plan (plans the form keeps)]
type Row = [string, SchedulePlan | null, string, string?];

const custom = (customExpression: string, hour = 0, minute = 0): SchedulePlan => ({ cycle: 'custom', hour, minute, customExpression });

const rows: Row[] = [
  ['0 9 * * *', { cycle: 'daily', hour: 9, minute: 0 }, '每天 09:00', '0 9 * * *'],
  ['05 08 * * *', { cycle: 'daily', hour: 8, minute: 5 }, '每天 08:05', '5 8 * * *'],
  ['5 8 * * 0', { cycle: 'weekly', hour: 8, minute: 5, weekDay: 7 }, '每周日 08:05', '5 8 * * 0'],
  ['5 8 * * 7', { cycle: 'weekly', hour: 8, minute: 5, weekDay: 7 }, '每周日 08:05', '5 8 * * 0'],
  ['5 8 * * 3', { cycle: 'weekly', hour: 8, minute: 5, weekDay: 3 }, '每周三 08:05', '5 8 * * 3'],
  ['30 9 * * 1,3,5', { cycle: 'weekly', hour: 9, minute: 30, weekDays: [1, 3, 5] }, '每周一、周三、周五 09:30'],
  // Ranges, lists, steps and names are not numbers: the expression stays as it is.
  ['0 9 * * 1-5', custom('0 9 * * 1-5', 9, 0), '自定义 0 9 * * 1-5'],
  ['0 9 * * 1,3-5', custom('0 9 * * 1,3-5', 9, 0), '自定义 0 9 * * 1,3-5'],
  ['0 9 * * MON', custom('0 9 * * MON', 9, 0), '自定义 0 9 * * MON'],
  ['0 9,18 * * *', custom('0 9,18 * * *'), '自定义 0 9,18 * * *'],
  ['0 9-17 * * *', custom('0 9-17 * * *'), '自定义 0 9-17 * * *'],
  ['*/15 9 * * *', custom('*/15 9 * * *'), '自定义 */15 9 * * *'],
  ['15 10 1W * *', custom('15 10 1W * *', 10, 15), '自定义 15 10 1W * *'],
  ['60 9 * * *', custom('60 9 * * *'), '自定义 60 9 * * *'],
  // Descriptions of the common custom shapes.
  ['0 */2 * * *', custom('0 */2 * * *'), '每2小时'],
  ['0 */1 * * *', custom('0 */1 * * *'), '每小时'],
  ['*/1 * * * *', custom('*/1 * * * *'), '每分钟'],
  ['*/10 * * * *', custom('*/10 * * * *'), '每10分钟'],
  ['0 0 */3 * *', custom('0 0 */3 * *', 0, 0), '每3天'],
  ['0 0 */1 * *', custom('0 0 */1 * *', 0, 0), '每天'],
  ['*/0 * * * *', custom('*/0 * * * *'), '自定义 */0 * * * *'],
  ['15 10 1 * *', custom('15 10 1 * *', 10, 15), '每月1日 10:15'],
  ['15 10 1 6 *', custom('15 10 1 6 *', 10, 15), '6月1日 10:15'],
  ['15 10 * 6 *', custom('15 10 * 6 *', 10, 15), '6月 每天 10:15'],
  ['15 10 32 * *', custom('15 10 32 * *', 10, 15), '自定义 15 10 32 * *'],
  // No plan: any field count but five, and no text.
  ['0 0 9 * * 1', null, '自定义 0 0 9 * * 1'],
  ['', null, '自定义 '],
  ['   ', null, '自定义    '],
];

describe('timetables', () => {
  it.each(rows)('%j', (expression, plan, text, builtBack) => {
    expect(parseCron(expression)).toEqual(plan);
    expect(formatScheduleTime({ schedule: expression })).toBe(text);
    if (plan) expect(planText(plan)).toBe(text);
    if (builtBack !== undefined) expect(buildCron(plan!)).toBe(builtBack);
  });

  it('builds a custom plan as its expression and anything unfinished as daily', () => {
    expect(buildCron(custom('0 9 * * 1-5', 9))).toBe('0 9 * * 1-5');
    expect(buildCron({ cycle: 'weekly', hour: 7, minute: 30 })).toBe('30 7 * * *');
    expect(buildCron({ cycle: 'custom', hour: 7, minute: 30 })).toBe('30 7 * * *');
  });

  it('describes five-field texts only', () => {
    expect(describeCron('0 */2 * * * *')).toBeNull();
    expect(describeCron(undefined)).toBeNull();
  });

  it('prefers the kept plan and names the delivery channel', () => {
    expect(formatScheduleTime({ schedule: '0 9 * * *', plan: { cycle: 'daily', hour: 7, minute: 1 } })).toBe('每天 07:01');
    expect([
      deliveryText({ delivery: { target: { channel: 'feishu' } } }),
      deliveryText({ delivery: { target: { channel: 'weixin' } } }),
      deliveryText({ delivery: { target: { channel: 'wecom' } } }),
      deliveryText({}),
    ]).toEqual(['飞书原会话回投', '微信会话回投', '', '']);
  });
});
