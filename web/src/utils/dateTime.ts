// Local date and time texts.

/** A number as two digits at least: 7 -> "07". */
export const twoDigits = (value: number): string => String(value).padStart(2, '0');
const two = twoDigits;

/** "YYYY-MM-DD HH:mm:ss" in local time of a time (ms or a date text); the value as text when it is no time. */
export function formatDateTime(value: Date | string | number | null | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
