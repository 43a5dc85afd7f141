// Local date and time texts.

/** A number as two digits at least: 7 -> "07". */
export const twoDigits = (value: number): string => String(value).padStart(2, '0');
const two = twoDigits;

type TimeValue = Date | string | number | null | undefined;

/** "YYYY-MM-DD HH:mm" of a valid date, in local time. */
const toMinutes = (date: Date): string =>
  `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;

/** Formats a time (ms or a date text); "" for nothing, the value as text when it is no time. */
function formatWith(value: TimeValue, format: (date: Date) => string): string {
  if (value === null || value === undefined || value === '') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return format(date);
}

/** "YYYY-MM-DD HH:mm:ss" in local time of a time (ms or a date text); the value as text when it is no time. */
export const formatDateTime = (value: TimeValue): string =>
  formatWith(value, (date) => `${toMinutes(date)}:${two(date.getSeconds())}`);

/** "YYYY-MM-DD HH:mm" in local time, with the same rules as `formatDateTime`. */
export const formatDateMinutes = (value: TimeValue): string => formatWith(value, toMinutes);
