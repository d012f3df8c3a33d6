// Fixed texts of the settings page: its categories, the agent modes, model icons and prices, the
// command categories and their counts, and the "Framework" row.

import type { SlashCommand } from '$lib/bridge';
import { tableEntry } from '../display_text';

export type SettingsCategory = 'general' | 'model' | 'commands' | 'hooks' | 'permissions' | 'about';

export const SETTINGS_CATEGORIES: { id: SettingsCategory; label: string; icon: string }[] = [
  { id: 'general', label: 'Allgemein', icon: '⚙️' },
  { id: 'model', label: 'Modell', icon: '🤖' },
  { id: 'commands', label: 'Commands', icon: '⌨️' },
  { id: 'hooks', label: 'Hooks', icon: '🪝' },
  { id: 'permissions', label: 'Berechtigungen', icon: '🛡️' },
  { id: 'about', label: 'Über', icon: 'ℹ️' },
];

export const AGENT_MODES: { id: string; name: string; icon: string; description: string }[] = [
  { id: 'solo', name: 'Solo', icon: '🎯', description: 'Main Agent macht alles selbst' },
  { id: 'handlanger', name: 'Handlanger', icon: '👷', description: 'Main denkt, Sub-Agents führen aus' },
  { id: 'experten', name: 'Experten', icon: '🧠', description: 'Jeder Agent denkt selbst' },
  { id: 'auto', name: 'Auto', icon: '🔄', description: 'Automatisch basierend auf Aufgabe' },
];

export const THEME_NAME = 'Orvik Dark';

/** The desktop shell and the UI framework this build runs on, with their major versions. */
export const FRAMEWORK_LINE = 'GTK 3 mit WebKitGTK 4.1 · Svelte 5';

// Model families by a word of the model id ("sonnet", "claude-sonnet-4", ...).
const MODEL_FAMILIES: { key: string; icon: string; input: number; output: number }[] = [
  { key: 'haiku', icon: '🐦', input: 0.25, output: 1.25 },
  { key: 'sonnet', icon: '📝', input: 3, output: 15 },
  { key: 'opus', icon: '🎭', input: 15, output: 75 },
];

const family = (id: string) => MODEL_FAMILIES.find((f) => id.toLowerCase().includes(f.key));

export const modelIcon = (id: string): string => family(id)?.icon ?? '🤖';

/** ["In: $3.00/1M", "Out: $15.00/1M"], or null for a model without a known price. */
export function modelPrices(id: string): [string, string] | null {
  const f = family(id);
  if (!f) return null;
  return [`In: $${f.input.toFixed(2)}/1M`, `Out: $${f.output.toFixed(2)}/1M`];
}

const COMMAND_CATEGORIES: Record<string, { icon: string; label: string }> = {
  builtin: { icon: '📦', label: 'Eingebaut' },
  custom: { icon: '📝', label: 'Custom' },
  skill: { icon: '⚡', label: 'Skill' },
};

export function commandBadge(category: string): string {
  const known = tableEntry(COMMAND_CATEGORIES, category, { icon: '📄', label: category });
  return `${known.icon} ${known.label}`;
}

/** The footer's counts over all commands: "3 Eingebaut", "1 Custom", "2 Skills". */
export function commandCounts(commands: SlashCommand[]): string[] {
  const count = (category: string) => commands.filter((c) => c.category === category).length;
  return [`${count('builtin')} Eingebaut`, `${count('custom')} Custom`, `${count('skill')} Skills`];
}

/** The last path segment of a command's source, or null for built-in commands and none given. */
export function sourceName(source: string | undefined | null): string | null {
  if (!source || source === 'builtin') return null;
  const parts = source.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : source;
}
