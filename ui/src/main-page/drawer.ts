// The drawer's sections and tabs in rail order, which section holds a tab, and the loaders of the
// tab panels (a tab without a loader shows a note that its panel is not available yet).

import type { Component } from 'svelte';

export type SectionId = 'activity' | 'memory' | 'tools' | 'settings';

export interface DrawerSection {
  id: SectionId;
  label: string;
  tabs: { id: string; label: string }[];
}

export const SECTIONS: DrawerSection[] = [
  {
    id: 'activity',
    label: 'Aktivität',
    tabs: [
      { id: 'activity', label: 'Live' },
      { id: 'monitor', label: 'Monitor' },
      { id: 'perf', label: 'Kosten' },
    ],
  },
  {
    id: 'memory',
    label: 'Speicher',
    tabs: [
      { id: 'memory', label: 'Gedächtnis' },
      { id: 'knowledge', label: 'Wissensbasis' },
      { id: 'context', label: 'Kontext' },
    ],
  },
  {
    id: 'tools',
    label: 'Werkzeuge',
    tabs: [
      { id: 'programs', label: 'Programme' },
      { id: 'voice', label: 'Sprache' },
      { id: 'agents', label: 'Agenten' },
      { id: 'guards', label: 'Guard-Rails' },
      { id: 'hooks', label: 'Hooks' },
    ],
  },
  {
    id: 'settings',
    label: 'Einstellungen',
    tabs: [
      { id: 'settings', label: 'Einstellungen' },
      { id: 'audit', label: 'Audit-Log' },
    ],
  },
];

/** The section that holds a tab, or null for an unknown tab. */
export function sectionOfTab(tab: string): SectionId | null {
  return SECTIONS.find((s) => s.tabs.some((t) => t.id === tab))?.id ?? null;
}

/** Loaders of the tab panels by tab id; each panel registers here when it lands. */
export const PANEL_LOADERS: Record<string, () => Promise<{ default: Component }>> = {
  activity: () => import('../panels/activity/ActivityPanel.svelte'),
  monitor: () => import('../panels/activity/MonitorPanel.svelte'),
  perf: () => import('../panels/activity/PerformancePanel.svelte'),
  agents: () => import('../panels/activity/AgentView.svelte'),
  memory: () => import('../panels/memory/MemoryPanel.svelte'),
  knowledge: () => import('../panels/memory/KnowledgePanel.svelte'),
  context: () => import('../panels/memory/ContextPanel.svelte'),
  guards: () => import('../panels/guards/GuardRailsPanel.svelte'),
  hooks: () => import('../panels/guards/HooksPanel.svelte'),
  audit: () => import('../panels/guards/AuditLog.svelte'),
  settings: () => import('../panels/settings/SettingsPanel.svelte'),
  programs: () => import('../panels/programs/ProgramsPanel.svelte'),
  voice: () => import('../panels/voice/VoicePanel.svelte'),
};
