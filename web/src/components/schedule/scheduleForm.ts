// How the task form opens a timetable and what it saves. A timetable the
// pickers cannot show (several days, ranges, lists, steps, another field count)
// opens as the custom cycle and is saved exactly as stored.
import type { ScheduleTask } from '../../stores/schedule';
import { describeCron, parseCron, planText, type ScheduleCycle, type SchedulePlan } from '../../utils/cron';
import { twoDigits } from '../../utils/dateTime';

export const DEFAULT_TIME = '09:00';

/** The timetable fields of the form. */
export interface TimetableFields {
  cycle: ScheduleCycle;
  weekDay: number | undefined;
  time: string | null;
  /** The stored text a custom cycle keeps; empty otherwise. */
  customExpression: string;
}

/** The timetable fields an opening starts with, and whether the custom cycle is offered (and locked). */
export interface TimetableOpening extends TimetableFields {
  offersCustom: boolean;
  /** What shows in place of the pickers for the custom cycle. */
  customText: string;
}

const two = twoDigits;

export function openTimetable(task: ScheduleTask | null): TimetableOpening {
  const fresh: TimetableOpening = { cycle: 'daily', weekDay: undefined, time: DEFAULT_TIME, customExpression: '', offersCustom: false, customText: '' };
  if (!task) return fresh;
  const stored = task.schedule ?? '';
  const plan = task.plan ?? parseCron(stored);
  if (!plan) {
    // Only an empty text starts over; anything else is kept as written.
    if (stored.trim() === '') return fresh;
    return { ...fresh, cycle: 'custom', customExpression: stored, offersCustom: true, customText: describeCron(stored) ?? stored };
  }
  const time = `${two(plan.hour)}:${two(plan.minute)}`;
  if (plan.cycle === 'custom' || (plan.weekDays && plan.weekDays.length > 0)) {
    const shown = describeCron(stored) ?? (plan.cycle === 'weekly' ? planText(plan) : stored);
    return { cycle: 'custom', weekDay: undefined, time, customExpression: stored, offersCustom: true, customText: shown };
  }
  return { ...fresh, cycle: plan.cycle, weekDay: plan.weekDay, time };
}

/** The plan saved from the fields: the stored text for the custom cycle. */
export function planFromFields(fields: TimetableFields): SchedulePlan {
  const [hour, minute] = (fields.time ?? '').split(':').map((piece) => Number.parseInt(piece, 10));
  const plan: SchedulePlan = { cycle: fields.cycle, hour: Number.isFinite(hour) ? hour! : 0, minute: Number.isFinite(minute) ? minute! : 0 };
  if (fields.cycle === 'weekly' && fields.weekDay !== undefined) plan.weekDay = fields.weekDay;
  if (fields.cycle === 'custom') plan.customExpression = fields.customExpression;
  return plan;
}

/** The message of a timetable that cannot be saved, or null. */
export function timetableError(fields: TimetableFields): string | null {
  if (fields.cycle === 'custom') return null;
  if (fields.cycle === 'weekly' && fields.weekDay === undefined) return '请选择星期';
  if (!fields.time) return '请选择时间';
  return null;
}
