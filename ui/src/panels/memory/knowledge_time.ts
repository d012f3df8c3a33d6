// The knowledge server's time stamps ("YYYY-MM-DD HH:MM:SS", its local wall time) read field by
// field: WebKit's Date cannot parse that form, so no text ever goes through Date's parser.

import { twoDigits } from '$lib/view/format';

export interface WallTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const STAMP = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(?:\.\d{1,6})?$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** The fields of a "YYYY-MM-DD HH:MM:SS" stamp (fractional seconds allowed), or null. */
export function parseKnowledgeTime(text: string | null | undefined): WallTime | null {
  const m = STAMP.exec((text ?? '').trim());
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  return { year, month, day, hour, minute, second };
}

/** "DD.MM.YY" of a stamp; a text that is no stamp is shown as it came. */
export function formatKnowledgeDate(text: string | null | undefined): string {
  const t = parseKnowledgeTime(text);
  if (!t) return text ?? '';
  return `${twoDigits(t.day)}.${twoDigits(t.month)}.${twoDigits(t.year % 100)}`;
}

