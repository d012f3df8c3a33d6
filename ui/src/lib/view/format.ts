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

const grouping = new Intl.NumberFormat('de-DE');

export function formatTokens(n: number): string {
  return grouping.format(n);
}

// One formatter for every call: building one per call (toLocaleTimeString) cost the web engine a
// large part of each streamed chunk's update, as the message header shows its time again.
const CLOCK = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' });

export function formatClock(date: Date): string {
  return CLOCK.format(date);
}
