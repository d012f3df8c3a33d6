// Small text formatters: the status bar's and the message header's texts, byte sizes, and the one
// home of the UI's date and time forms (German notation, local time) and of the zero padding they share.

import type { ProcessingPhase } from '$lib/stores';

export const MODES = [
  { id: 'solo', label: 'Solo' },
  { id: 'handlanger', label: 'Handlanger' },
  { id: 'experten', label: 'Experten' },
  { id: 'auto', label: 'Auto' },
] as const;

/** "claude-sonnet-4-5-20250929" → "sonnet-4-5": the first "claude-" and an eight-digit date go. */
export function shortModelName(model: string): string {
  return model.replace('claude-', '').replace(/-\d{8}$/, '');
}

export function modeLabel(mode: string): string {
  return MODES.find((m) => m.id === mode)?.label ?? 'Solo';
}

/** The status bar's cost: empty for no cost; cents with one decimal below one cent, else dollars with three decimals. */
export function statusBarCost(cost: number): string {
  if (!cost) return '';
  if (cost < 0.01) return `${(cost * 100).toFixed(1)} ¢`;
  return `${cost.toFixed(3)} $`;
}

const PHASES: Record<ProcessingPhase, string> = {
  idle: '',
  thinking: 'denkt',
  streaming: 'streamt',
  'tool-use': 'Tool',
  subagent: 'Subagent',
};

export function phaseLabel(phase: ProcessingPhase): string {
  return PHASES[phase] ?? '';
}

const HEADER_PHASES: Record<ProcessingPhase, string> = {
  idle: '',
  thinking: 'denkt nach …',
  streaming: 'streamt …',
  'tool-use': 'nutzt Tool …',
  subagent: 'Subagent aktiv …',
};

/** The phase text in the header of the message that is streaming. */
export function headerPhaseLabel(phase: ProcessingPhase): string {
  return HEADER_PHASES[phase] ?? '';
}

export type Tone = 'normal' | 'warn' | 'danger';

export function tokenTone(percent: number): Tone {
  if (percent > 90) return 'danger';
  if (percent > 70) return 'warn';
  return 'normal';
}

/** Bytes as "512 B", "1.5 KB" or "12.3 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// Token counts and clock times are written out by hand: the first Intl formatter a page builds
// loads the engine's locale data, which took about 17 ms of every window's start before its first
// paint. Intl is still the answer for what the hand-written forms do not cover.
let grouping: Intl.NumberFormat | null = null;

/** A count in German notation ("160.000"). */
export function germanCount(n: number): string {
  if (!Number.isSafeInteger(n)) return (grouping ??= new Intl.NumberFormat('de-DE')).format(n);
  const digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+$)/g, '.');
  return n < 0 ? `-${digits}` : digits;
}

let clock: Intl.DateTimeFormat | null = null;

/** `n` with leading zeros to `width` digits ("05", "042"). */
export function zeroPadded(n: number, width: number): string {
  return String(n).padStart(width, '0');
}

/** Two digits ("09"). */
export const twoDigits = (n: number): string => (n < 10 ? `0${n}` : String(n));

/** Hours and minutes of the local time ("09:05"). */
export function formatClock(date: Date): string {
  if (Number.isNaN(date.getTime())) return (clock ??= new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' })).format(date);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

function valid(date: Date): boolean {
  return date instanceof Date && !Number.isNaN(date.getTime());
}

// The forms below give dashes for an invalid date (a stored event with a broken time stamp)
// instead of "NaN".

/** "14:05:09" */
export function clockTime(date: Date): string {
  if (!valid(date)) return '--:--:--';
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;
}

/** "14:05:09.042" */
export function clockTimeMs(date: Date): string {
  if (!valid(date)) return '--:--:--.---';
  return `${clockTime(date)}.${zeroPadded(date.getMilliseconds(), 3)}`;
}

/** "6.5.2026": the de-DE date, day and month without leading zeros. */
export function germanDateUnpadded(date: Date): string {
  return `${date.getDate()}.${date.getMonth() + 1}.${date.getFullYear()}`;
}

/** "6.5.2026, 07:08:09": the de-DE date and time. */
export function dateTime(date: Date): string {
  if (!valid(date)) return '-.-.----, --:--:--';
  return `${germanDateUnpadded(date)}, ${clockTime(date)}`;
}

/** "06.05.": day and month with leading zeros. */
export function germanDayMonth(date: Date): string {
  return `${twoDigits(date.getDate())}.${twoDigits(date.getMonth() + 1)}.`;
}

/** "06.05.2026": the German date with leading zeros. */
export function germanDate(date: Date): string {
  return `${germanDayMonth(date)}${date.getFullYear()}`;
}

/** The local calendar date as "YYYY-MM-DD". */
export function localDate(date: Date): string {
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** ISO 8601 in UTC, or null for an invalid date (toISOString would throw). */
export function isoUtc(date: Date): string | null {
  return valid(date) ? date.toISOString() : null;
}

/** "gerade eben", "vor 5 Min", "vor 3 Std" for an age below one day (a time ahead counts as now); null from one day on. */
export function ageBelowOneDay(seconds: number): string | null {
  if (seconds < 60) return 'gerade eben';
  if (seconds < 3600) return `vor ${Math.floor(seconds / 60)} Min`;
  if (seconds < 86400) return `vor ${Math.floor(seconds / 3600)} Std`;
  return null;
}
