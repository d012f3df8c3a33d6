// Texts and ordering of the hooks panel: event labels, the hooks grouped by event in the order the
// events first occur, and the executions newest first.

import type { Hook, HookExecution } from '$lib/bridge';
import { clockTime } from '$lib/view/format';
import { tableEntry } from '../display_text';

const EVENT_LABELS: Record<string, string> = {
  SessionStart: '🚀 Session-Start',
  PreToolUse: '🔧 Vor Tool-Aufruf',
  PostToolUse: '✅ Nach Tool-Aufruf',
  BeforeCompacting: '📦 Vor Compacting',
  AfterCompacting: '📦 Nach Compacting',
  ContextFailure: '❌ Context-Fehler',
  AgentStarted: '🤖 Agent-Start',
};

export function hookEventLabel(event: string): string {
  return tableEntry(EVENT_LABELS, event, event);
}

export interface HookGroup {
  event: string;
  hooks: Hook[];
}

export function groupHooks(hooks: Hook[]): HookGroup[] {
  const groups: HookGroup[] = [];
  for (const hook of hooks) {
    const group = groups.find((g) => g.event === hook.event);
    if (group) group.hooks.push(hook);
    else groups.push({ event: hook.event, hooks: [hook] });
  }
  return groups;
}

/** The backend replies its log oldest first. */
export const newestFirst = (executions: HookExecution[]): HookExecution[] => [...executions].reverse();

/** The time in German form (24 hours, "12:34:45"); the raw text when the time stamp does not parse. */
export function executionTime(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : clockTime(date);
}
