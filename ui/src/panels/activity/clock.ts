// Clock and date texts of the activity panels, in local time (de-DE forms). An invalid date (a
// stored event with a broken time stamp) gives dashes instead of "NaN".

const pad = (n: number, width = 2): string => String(n).padStart(width, '0');

function valid(date: Date): boolean {
  return date instanceof Date && !Number.isNaN(date.getTime());
}

/** "14:05:09" */
export function clockTime(date: Date): string {
  if (!valid(date)) return '--:--:--';
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

/** "14:05:09.042" */
export function clockTimeMs(date: Date): string {
  if (!valid(date)) return '--:--:--.---';
  return `${clockTime(date)}.${pad(date.getMilliseconds(), 3)}`;
}

/** "6.5.2026, 07:08:09": the de-DE form, day and month without leading zeros. */
export function dateTime(date: Date): string {
  if (!valid(date)) return '-.-.----, --:--:--';
  return `${date.getDate()}.${date.getMonth() + 1}.${date.getFullYear()}, ${clockTime(date)}`;
}

/** ISO 8601 in UTC, or null for an invalid date (toISOString would throw). */
export function isoUtc(date: Date): string | null {
  return valid(date) ? date.toISOString() : null;
}

/** Today's local calendar date as "YYYY-MM-DD". */
export function localDate(now: Date): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** Cuts a text to `max` characters (code points, never half a surrogate pair) plus "...". */
export function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : text;
}
