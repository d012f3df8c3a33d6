// Small text formatters of the status bar and the message header.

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

/** Empty for no cost; cents with one decimal below one cent, else dollars with three decimals. */
export function formatCost(cost: number): string {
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

// Token counts and clock times are written out by hand: the first Intl formatter a page builds
// loads the engine's locale data, which took about 17 ms of every window's start before its first
// paint. Intl is still the answer for what the hand-written forms do not cover.
let grouping: Intl.NumberFormat | null = null;

/** A count in German notation ("160.000"). */
export function formatTokens(n: number): string {
  if (!Number.isSafeInteger(n)) return (grouping ??= new Intl.NumberFormat('de-DE')).format(n);
  const digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+$)/g, '.');
  return n < 0 ? `-${digits}` : digits;
}

let clock: Intl.DateTimeFormat | null = null;
const twoDigits = (n: number): string => (n < 10 ? `0${n}` : String(n));

/** Hours and minutes of the local time ("09:05"). */
export function formatClock(date: Date): string {
  if (Number.isNaN(date.getTime())) return (clock ??= new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' })).format(date);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}
