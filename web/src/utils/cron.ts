// Timetables of scheduled tasks: five-field cron expressions built from the
// form's plan, read back into a plan, and described in Chinese. A field counts
// as a number only when it is ASCII digits alone: "1-5", "9,18", "*/2", "1W" or
// "MON" are not numbers, so an expression the pickers cannot show stays custom
// and is never rewritten into a narrower one.

import { twoDigits } from './dateTime';

export type ScheduleCycle = 'daily' | 'weekly' | 'custom';

/** A timetable as the form edits it. */
export interface SchedulePlan {
  cycle: ScheduleCycle;
  hour: number;
  minute: number;
  /** Monday 1 to Sunday 7. */
  weekDay?: number;
  /** Several week days, in the order of the expression. */
  weekDays?: number[];
  /** The cron text of a custom plan. */
  customExpression?: string;
}

/** What the timetable and delivery texts read of a task. */
export interface TimetableSource {
  schedule?: string;
  plan?: SchedulePlan;
  delivery?: { target?: { channel?: string } } | null;
}

export const WEEK_DAY_LABELS: Readonly<Record<number, string>> = {
  1: '周一',
  2: '周二',
  3: '周三',
  4: '周四',
  5: '周五',
  6: '周六',
  7: '周日',
};

const DIGITS = /^[0-9]+$/;

/** The field's value when it is digits alone and lies in the range, else null. */
function plainNumber(field: string, low: number, high: number): number | null {
  if (!DIGITS.test(field)) return null;
  const value = Number(field);
  return value >= low && value <= high ? value : null;
}

/** N of a "*\/N" field with N a positive number, else null. */
function step(field: string): number | null {
  if (!field.startsWith('*/')) return null;
  const value = field.slice(2);
  if (!DIGITS.test(value)) return null;
  const n = Number(value);
  return n > 0 ? n : null;
}

function fieldsOf(text: string | null | undefined): string[] | null {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return null;
  const fields = trimmed.split(/\s+/);
  return fields.length === 5 ? fields : null;
}

const two = twoDigits;
const clock = (hour: number, minute: number): string => `${two(hour)}:${two(minute)}`;

/** The cron text of a plan; minute and hour without leading zeros, Sunday written as 0. */
export function buildCron(plan: SchedulePlan): string {
  if (plan.cycle === 'custom' && plan.customExpression) return plan.customExpression;
  const time = `${plan.minute} ${plan.hour}`;
  if (plan.cycle === 'weekly' && plan.weekDay !== undefined) return `${time} * * ${plan.weekDay === 7 ? 0 : plan.weekDay}`;
  return `${time} * * *`;
}

/** The plan of a cron text; null without text or with a field count other than five. */
export function parseCron(text: string | null | undefined): SchedulePlan | null {
  const fields = fieldsOf(text);
  if (!fields) return null;
  const expression = fields.join(' ');
  const [minuteField, hourField, dayOfMonth, month, dayOfWeek] = fields as [string, string, string, string, string];
  const minute = plainNumber(minuteField, 0, 59);
  const hour = plainNumber(hourField, 0, 23);
  if (minute === null || hour === null) return { cycle: 'custom', hour: 0, minute: 0, customExpression: expression };
  if (dayOfMonth === '*' && month === '*' && dayOfWeek === '*') return { cycle: 'daily', hour, minute };
  if (dayOfMonth === '*' && month === '*') {
    const days = dayOfWeek.split(',').map((piece) => plainNumber(piece.trim(), 0, 7));
    // Weekly only when every piece is a day number: a range or a name stays custom.
    if (days.every((day) => day !== null)) {
      const weekDays = days.map((day) => (day === 0 ? 7 : (day as number)));
      return weekDays.length === 1 ? { cycle: 'weekly', hour, minute, weekDay: weekDays[0] } : { cycle: 'weekly', hour, minute, weekDays };
    }
  }
  return { cycle: 'custom', hour, minute, customExpression: expression };
}

/** A readable text of the common custom shapes; null for the others. */
export function describeCron(text: string | null | undefined): string | null {
  const fields = fieldsOf(text);
  if (!fields) return null;
  const [minuteField, hourField, dayOfMonth, month, dayOfWeek] = fields as [string, string, string, string, string];
  const every = (n: number, unit: string, one: string): string => (n === 1 ? one : `每${n}${unit}`);

  const hours = step(hourField);
  if (minuteField === '0' && hours !== null && dayOfMonth === '*' && month === '*' && dayOfWeek === '*') return every(hours, '小时', '每小时');
  const minutes = step(minuteField);
  if (minutes !== null && hourField === '*' && dayOfMonth === '*' && month === '*' && dayOfWeek === '*') return every(minutes, '分钟', '每分钟');
  const days = step(dayOfMonth);
  if (minuteField === '0' && hourField === '0' && days !== null && month === '*' && dayOfWeek === '*') return every(days, '天', '每天');

  const minute = plainNumber(minuteField, 0, 59);
  const hour = plainNumber(hourField, 0, 23);
  if (minute === null || hour === null || dayOfWeek !== '*') return null;
  const time = clock(hour, minute);
  const day = plainNumber(dayOfMonth, 1, 31);
  const monthNumber = plainNumber(month, 1, 12);
  if (month === '*' && day !== null) return `每月${day}日 ${time}`;
  if (day !== null && monthNumber !== null) return `${monthNumber}月${day}日 ${time}`;
  if (dayOfMonth === '*' && monthNumber !== null) return `${monthNumber}月 每天 ${time}`;
  return null;
}

/** The text of a plan, e.g. "每天 09:00" or "每周一、周三 09:00". */
export function planText(plan: SchedulePlan): string {
  if (plan.cycle === 'custom' && plan.customExpression) return describeCron(plan.customExpression) ?? `自定义 ${plan.customExpression}`;
  const time = clock(plan.hour, plan.minute);
  if (plan.cycle === 'daily') return `每天 ${time}`;
  if (plan.cycle === 'weekly' && plan.weekDays && plan.weekDays.length > 0) {
    return `每${plan.weekDays.map((day) => WEEK_DAY_LABELS[day]).join('、')} ${time}`;
  }
  if (plan.cycle === 'weekly' && plan.weekDay !== undefined) return `每${WEEK_DAY_LABELS[plan.weekDay]} ${time}`;
  return time;
}

/** The timetable text of a task: its plan's, else the parsed schedule's, else "自定义 " and the schedule. */
export function formatScheduleTime(task: TimetableSource): string {
  const plan = task.plan ?? parseCron(task.schedule);
  return plan ? planText(plan) : `自定义 ${task.schedule ?? ''}`;
}

/** Where the task's result is delivered, or the empty text. */
export function deliveryText(task: TimetableSource): string {
  const channel = task.delivery?.target?.channel;
  if (channel === 'feishu') return '飞书原会话回投';
  if (channel === 'weixin') return '微信会话回投';
  return '';
}
