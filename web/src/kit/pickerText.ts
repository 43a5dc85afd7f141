// Texts of the date and time pickers: the two placeholders of a range, and times of day
// typed by the user, which are taken only when they name a real time.
import { twoDigits as two } from '../utils/dateTime';

/** What stands between the two inputs of a range picker. */
export const RANGE_SEPARATOR = '-';

/**
 * The start and end placeholders of a range picker. A page's text of two halves joined by the
 * separator ("请选择开始时间-请选择结束时间") is split so that the picker reads as that text;
 * a text without it goes to the start input alone; no text gives the locale's pair.
 */
export function rangePlaceholders(text: string | undefined, fallback: [string, string]): [string, string] {
  if (!text) return fallback;
  const at = text.indexOf(RANGE_SEPARATOR);
  if (at < 0) return [text, ''];
  return [text.slice(0, at).trim(), text.slice(at + RANGE_SEPARATOR.length).trim()];
}

export interface TimeOfDay {
  hour: number;
  minute: number;
  second: number;
}

/** Whether a picker `format` shows seconds ("HH:mm:ss") or not ("HH:mm"). */
export const showsSeconds = (format: string): boolean => /s/.test(format);

/**
 * The time a typed text names: hours 0-23, minutes and seconds 0-59, one or two digits
 * each, seconds only where the format has them. Anything else (99:99, 24:00, 9:5:1 for
 * "HH:mm") names no time: null.
 */
export function parseTimeText(text: string, withSeconds: boolean): TimeOfDay | null {
  const match = /^(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?$/.exec(text.trim());
  if (!match) return null;
  if ((match[3] !== undefined) !== withSeconds) return null;
  const [hour, minute, second] = [match[1], match[2], match[3] ?? '0'].map(Number) as [number, number, number];
  if (hour > 23 || minute > 59 || second > 59) return null;
  return { hour, minute, second };
}

/** The text of a time in the picker's format. */
export function formatTimeOfDay(time: TimeOfDay, withSeconds: boolean): string {
  const text = `${two(time.hour)}:${two(time.minute)}`;
  return withSeconds ? `${text}:${two(time.second)}` : text;
}
