// Texts of the memory panel: the icon of a memory category and the time of the last sync.

import { formatClock } from '$lib/view/format';
import { tableEntry } from '../display_text';

const MEMORY_ICONS: Record<string, string> = {
  Critical: '🔑',
  Pattern: '📋',
  Preference: '⚙️',
  GuardRail: '🛡️',
  Hook: '🪝',
  Skill: '🎯',
  MCP: '🔌',
};

export function memoryIcon(category: string): string {
  return tableEntry(MEMORY_ICONS, category, '📦');
}

/** The status line: syncing, the local "HH:MM" of the last successful load, or never. */
export function syncStatus(loading: boolean, lastSync: Date | null): string {
  if (loading) return 'Synchronisiere...';
  return lastSync ? `Letzter Sync: ${formatClock(lastSync)}` : 'Noch nie';
}
