// Monitor texts and exports: type labels, filter choices, the details rows and the JSON and text
// logs the panel downloads.

import { MONITOR_TYPE_ICONS } from '$lib/stores';
import type { UiMonitorEvent } from '$lib/stores';
import { tableEntry } from '../display_text';
import { clockTimeMs, dateTime, isoUtc } from '$lib/view/format';

export interface MonitorStats {
  totalEvents: number;
  apiCalls: number;
  errors: number;
  avgLatencyMs: number;
}

const TYPE_LABELS: Record<string, string> = {
  api: 'API',
  hook: 'HOOK',
  tool: 'TOOL',
  mcp: 'MCP',
  agent: 'AGENT',
  error: 'ERROR',
  debug: 'DEBUG',
};

export const MONITOR_FILTERS: { value: string; label: string }[] = [
  { value: 'all', label: 'Alle' },
  { value: 'api', label: '🔵 API' },
  { value: 'tool', label: '🟡 Tools' },
  { value: 'agent', label: '🟠 Agents' },
  { value: 'mcp', label: '🟣 MCP' },
  { value: 'hook', label: '🟢 Hooks' },
  { value: 'error', label: '🔴 Fehler' },
  { value: 'debug', label: '⚪ Debug' },
];

/** The row height assumed until a row was measured. */
export const ROW_HEIGHT_GUESS = 20;
/** Rows put into the page beyond the view on each side. */
const OVERSCAN = 20;
/** Rows drawn while the list has no size yet (not laid out). */
const UNSIZED_ROWS = 40;

/**
 * The rows of a list of `count` rows of `rowHeight` to put into the page, [start, end), for a view
 * scrolled to `scrollTop` and `viewHeight` high.
 */
export function rowWindow(count: number, scrollTop: number, viewHeight: number, rowHeight: number): { start: number; end: number } {
  const h = Math.max(1, rowHeight);
  if (viewHeight <= 0) return { start: Math.max(0, count - UNSIZED_ROWS), end: count };
  const first = Math.floor(Math.max(0, scrollTop) / h);
  const last = Math.ceil((Math.max(0, scrollTop) + viewHeight) / h);
  const start = Math.max(0, Math.min(count, first - OVERSCAN));
  const end = Math.min(count, last + OVERSCAN);
  return { start, end: Math.max(start, end) };
}

/** Types outside the known seven keep their own name in capitals and a neutral mark. */
export function typeLabel(type: string): string {
  return tableEntry(TYPE_LABELS, type, type.toUpperCase());
}

export function typeIcon(type: string): string {
  return tableEntry(MONITOR_TYPE_ICONS, type, '⚫');
}

export function durationTag(event: Pick<UiMonitorEvent, 'durationMs'>): string {
  return event.durationMs != null ? `[${event.durationMs}ms]` : '';
}

/** The details object as the panel shows and copies it. */
export function detailsJson(details: unknown): string {
  return JSON.stringify(details ?? {}, null, 2) ?? '{}';
}

/** Labelled rows of the details box; optional values only when set. */
export function detailRows(event: UiMonitorEvent): { label: string; value: string }[] {
  const rows = [
    { label: 'Zeit:', value: dateTime(event.timestamp) },
    { label: 'Summary:', value: event.summary },
  ];
  if (event.durationMs != null) rows.push({ label: 'Dauer:', value: `${event.durationMs}ms` });
  if (event.agentId) rows.push({ label: 'Agent:', value: `${event.agentId.slice(0, 8)}...` });
  if (event.error) rows.push({ label: 'Fehler:', value: event.error });
  return rows;
}

/** The JSON log: when, which filter, the figures and the listed events, indented by two blanks. */
export function jsonExport(events: UiMonitorEvent[], filter: string, stats: MonitorStats, now: Date): string {
  return JSON.stringify(
    {
      exportedAt: isoUtc(now),
      filter,
      stats,
      events: events.map((e) => ({ ...e, timestamp: isoUtc(e.timestamp) })),
    },
    null,
    2,
  );
}

/** One event per line: a summary with line breaks stays on its line. */
export function textLine(event: UiMonitorEvent): string {
  const summary = event.summary.replace(/\r\n|\r|\n/g, ' ');
  return `${clockTimeMs(event.timestamp)}  ${typeIcon(event.type)} ${typeLabel(event.type).padEnd(6)} ${summary} ${durationTag(event)}`.trimEnd();
}

export function textExport(events: UiMonitorEvent[], now: Date): string {
  const header = ['Velmora Monitor Log', `Exportiert: ${dateTime(now)}`, `Events: ${events.length}`, '─'.repeat(60), ''];
  return [...header, ...events.map(textLine)].join('\n');
}
