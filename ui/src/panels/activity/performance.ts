// Figures of the cost panel: number formats, the sums over the loaded sessions, the token split,
// the error rate and the latency spread of the api events.

import type { Session } from '$lib/bridge';
import type { UiMonitorEvent } from '$lib/stores';
import { cut } from '../display_text';

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** The cost panel's figure: below one cent in cents ("0.50¢"), else dollars ("$1.23"). */
export function performanceCost(cost: number): string {
  const c = num(cost);
  return c < 0.01 ? `${(c * 100).toFixed(2)}¢` : `$${c.toFixed(2)}`;
}

/** A count shortened to thousands ("12.3k") or millions ("2.5M") with one decimal. */
export function abbreviatedCount(count: number): string {
  const t = num(count);
  if (t >= 1_000_000) return `${(t / 1_000_000).toFixed(1)}M`;
  if (t >= 1000) return `${(t / 1000).toFixed(1)}k`;
  return String(Math.round(t));
}

export function formatDuration(ms: number): string {
  const d = num(ms);
  return d >= 1000 ? `${(d / 1000).toFixed(1)}s` : `${Math.round(d)}ms`;
}

export interface RecentSession {
  id: string;
  title: string;
  shortTitle: string;
  cost: number;
  tokens: number;
}

export interface SessionTotals {
  count: number;
  cost: number;
  tokensIn: number;
  tokensOut: number;
  messages: number;
  todayCost: number;
  todayCount: number;
  recent: RecentSession[];
}

export function emptyTotals(): SessionTotals {
  return { count: 0, cost: 0, tokensIn: 0, tokensOut: 0, messages: 0, todayCost: 0, todayCount: 0, recent: [] };
}

/**
 * Sums over the loaded sessions. "Today" means the session's `created_at` starts with `today`
 * ("YYYY-MM-DD", the local calendar date): the stored times carry the local date first.
 */
export function sessionTotals(sessions: Session[], today: string): SessionTotals {
  const t = emptyTotals();
  for (const s of sessions) {
    t.count += 1;
    t.cost += num(s.cost_usd);
    t.tokensIn += num(s.token_input);
    t.tokensOut += num(s.token_output);
    t.messages += num(s.message_count);
    if (typeof s.created_at === 'string' && s.created_at.slice(0, 10) === today) {
      t.todayCost += num(s.cost_usd);
      t.todayCount += 1;
    }
  }
  t.recent = sessions.slice(0, 5).map((s) => {
    const title = typeof s.title === 'string' ? s.title : '';
    return { id: s.id, title, shortTitle: cut(title, 25), cost: num(s.cost_usd), tokens: num(s.token_input) + num(s.token_output) };
  });
  return t;
}

/** Shares of input and output in whole percent; null when the session has no tokens. */
export function tokenSplit(input: number, output: number): { inPct: number; outPct: number } | null {
  const i = num(input);
  const total = i + num(output);
  if (total <= 0) return null;
  const inPct = Math.round((i / total) * 100);
  return { inPct, outPct: 100 - inPct };
}

/** Error events among all monitor events in whole percent; no events at all is 0 %. */
export function errorRate(events: Pick<UiMonitorEvent, 'type'>[]): number {
  if (events.length === 0) return 0;
  return Math.round((events.filter((e) => e.type === 'error').length / events.length) * 100);
}

export interface LatencySpread {
  min: number;
  p50: number;
  p95: number;
  max: number;
}

/** Min, median, 95th percentile and max of the api durations; null when no api event has one. */
export function latencySpread(events: Pick<UiMonitorEvent, 'type' | 'durationMs'>[]): LatencySpread | null {
  const d = events
    .filter((e) => e.type === 'api' && typeof e.durationMs === 'number' && Number.isFinite(e.durationMs))
    .map((e) => e.durationMs as number)
    .sort((a, b) => a - b);
  if (d.length === 0) return null;
  const at = (i: number) => d[Math.min(i, d.length - 1)];
  return { min: d[0], p50: at(Math.floor(d.length * 0.5)), p95: at(Math.floor(d.length * 0.95)), max: d[d.length - 1] };
}
