// Sticky-context texts: the entry types of the form, how a row is shown (icon, name, value line),
// the key and value a form entry is stored under, and the token estimate of the full context.

import type { StickyRow } from '$lib/bridge';
import { clip } from './knowledge';

export type StickyType = 'user_info' | 'rule' | 'cred' | 'project';

export interface StickyTypeInfo {
  id: StickyType;
  label: string;
  icon: string;
  /** Label of the key field (none for user_info, which has a fixed key). */
  keyLabel: string | null;
  keyPlaceholder: string;
  valueLabel: string;
  valuePlaceholder: string;
}

export const STICKY_TYPES: StickyTypeInfo[] = [
  {
    id: 'user_info',
    label: 'User-Info',
    icon: '👤',
    keyLabel: null,
    keyPlaceholder: '',
    valueLabel: 'User-Info',
    valuePlaceholder: 'z.B. Ich bin Lena, Elektromeisterin, und plane Steuerungen für Solaranlagen',
  },
  {
    id: 'rule',
    label: 'Kritische Regel',
    icon: '⚠️',
    keyLabel: 'Name der Regel',
    keyPlaceholder: 'z.B. keine-force-push',
    valueLabel: 'Regel-Text',
    valuePlaceholder: '',
  },
  {
    id: 'cred',
    label: 'Zugang (Credential)',
    icon: '🔑',
    keyLabel: 'Name des Zugangs',
    keyPlaceholder: 'z.B. produktiv-datenbank',
    valueLabel: 'Host (z.B. db.example.org)',
    valuePlaceholder: '',
  },
  {
    id: 'project',
    label: 'Projekt-Info',
    icon: '📁',
    keyLabel: 'ID',
    keyPlaceholder: 'z.B. keine-force-push',
    valueLabel: 'Projektname',
    valuePlaceholder: '',
  },
];

export function stickyType(id: StickyType): StickyTypeInfo {
  return STICKY_TYPES.find((t) => t.id === id)!;
}

export const STICKY_PRIORITIES: { value: number; label: string }[] = [
  { value: 1, label: 'Kritisch (immer zuerst)' },
  { value: 2, label: 'Hoch' },
  { value: 3, label: 'Normal' },
  { value: 4, label: 'Niedrig' },
];

export interface StickyForm {
  type: StickyType;
  key: string;
  value: string;
  priority: number;
}

/** The form at start and after every save: a rule of priority 2. */
export function emptyStickyForm(): StickyForm {
  return { type: 'rule', key: '', value: '', priority: 2 };
}

export function canSaveSticky(form: StickyForm): boolean {
  return form.value.trim() !== '';
}

/** The row a form entry is stored as; a rule without a name is named by the time in ms. */
export function stickyToSave(form: StickyForm, nowMs: number): { key: string; value: string; priority: number } {
  const name = form.key.trim();
  switch (form.type) {
    case 'user_info':
      return { key: 'user_info', value: form.value, priority: form.priority };
    case 'cred':
      return {
        key: `cred:${name || 'default'}`,
        value: JSON.stringify({ name: name || 'Unbenannt', host: form.value, db_or_path: null, inject_pattern: null }),
        priority: form.priority,
      };
    case 'project':
      return {
        key: `project:${name || 'current'}`,
        value: JSON.stringify({ id: name || 'default', name: form.value, current_phase: null, working_dir: null }),
        priority: form.priority,
      };
    case 'rule':
      return { key: `rule:${name || String(nowMs)}`, value: form.value, priority: form.priority };
  }
}

export interface StickyRowView {
  key: string;
  icon: string;
  name: string;
  priority: number;
  line: string;
}

const PREFIXES: { prefix: string; icon: string }[] = [
  { prefix: 'rule:', icon: '⚠️' },
  { prefix: 'cred:', icon: '🔑' },
  { prefix: 'project:', icon: '📁' },
];

function jsonObject(text: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The value line: host (and database) of a credential, name (and phase) of a project, else the value cut. */
function valueLine(key: string, value: string): string {
  if (key.startsWith('cred:')) {
    const hint = jsonObject(value);
    const host = hint && text(hint.host);
    if (hint && host !== null) {
      const where = text(hint.db_or_path);
      return where ? `${host} / ${where}` : host;
    }
  } else if (key.startsWith('project:')) {
    const info = jsonObject(value);
    const name = info && text(info.name);
    if (info && name !== null) {
      const phase = text(info.current_phase);
      return phase ? `${name} (${phase})` : name;
    }
  }
  return clip(value, 100);
}

export function stickyRowView([key, value, priority]: StickyRow): StickyRowView {
  const known = PREFIXES.find((p) => key.startsWith(p.prefix));
  if (key === 'user_info') return { key, icon: '👤', name: 'User-Info', priority, line: valueLine(key, value) };
  if (known) return { key, icon: known.icon, name: key.slice(known.prefix.length), priority, line: valueLine(key, value) };
  return { key, icon: '📌', name: key, priority, line: valueLine(key, value) };
}

/** Estimated tokens of the full context text: one per four characters, rounded up. */
export function estimateTokens(fullContext: string): number {
  return Math.ceil(fullContext.length / 4);
}
