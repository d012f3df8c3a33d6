// Texts and filters of the audit log: category and action icons, the filter choices, which entries
// a filter keeps, the relative time of an entry and how a stored value is shown.

import type { AuditEntry } from '$lib/bridge';
import { ageBelowOneDay, germanDateUnpadded } from '$lib/view/format';
import { tableEntry } from '../display_text';

const CATEGORY_ICONS: Record<string, string> = {
  GuardRail: '🛡️',
  Pattern: '📋',
  Hook: '🪝',
  Skill: '🎯',
  Setting: '⚙️',
  MCP: '🔌',
  Memory: '🧠',
};

const ACTION_ICONS: Record<string, string> = { Create: '➕', Update: '✏️', Delete: '🗑️', Enable: '✅', Disable: '❌' };

export const auditCategoryIcon = (category: string): string => tableEntry(CATEGORY_ICONS, category, '📦');

export const auditActionIcon = (action: string): string => tableEntry(ACTION_ICONS, action, '•');

/** Filter choices in order: all, automatic changes, then one per category that has a filter. */
export const AUDIT_FILTERS: { id: string; label: string }[] = [
  { id: 'all', label: 'Alle' },
  { id: 'auto', label: 'Auto-korrigiert' },
  { id: 'GuardRail', label: 'Guard-Rails' },
  { id: 'Pattern', label: 'Vorgehensweisen' },
  { id: 'Hook', label: 'Hooks' },
  { id: 'Skill', label: 'Skills' },
  { id: 'Setting', label: 'Einstellungen' },
];

export function filterAudit(entries: AuditEntry[], filter: string): AuditEntry[] {
  if (filter === 'all') return entries;
  if (filter === 'auto') return entries.filter((e) => e.auto_corrected === true);
  return entries.filter((e) => e.category === filter);
}

/** "gerade eben", "vor 59 Min", "vor 3 Std", else the de-DE date. */
export function auditTime(timestamp: string, now: Date): string {
  const at = new Date(timestamp);
  if (Number.isNaN(at.getTime())) return timestamp;
  return ageBelowOneDay((now.getTime() - at.getTime()) / 1000) ?? germanDateUnpadded(at);
}

export const hasValue = (value: unknown): boolean => value !== null && value !== undefined;

/** A text value as it is, any other JSON value in its compact JSON form. */
export const valueText = (value: unknown): string => (typeof value === 'string' ? value : JSON.stringify(value));
