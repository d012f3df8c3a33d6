// The quick actions of the Ctrl+K palette, their categories and the palette's filter, and whether
// the window's one palette is open (the chat panel's while the chat is attached, else the main page's).

import { writable } from 'svelte/store';

export const quickActionsVisible = writable(false);

export interface QuickAction {
  id: string;
  label: string;
  description: string;
  icon: string;
  category: string;
  shortcut?: string;
  /** Text sent as a chat message; empty for rows the host handles itself. */
  command?: string;
  /** A command invoked directly. */
  invoke?: string;
  invokeArgs?: Record<string, unknown>;
}

export const CATEGORIES: { id: string; heading: string }[] = [
  { id: 'build', heading: '🔨 Build & Deploy' },
  { id: 'git', heading: '📦 Git' },
  { id: 'session', heading: '💬 Session' },
  { id: 'navigation', heading: '🧭 Navigation' },
  { id: 'voice', heading: '🎤 Sprache' },
  { id: 'tools', heading: '🛠️ Tools' },
];

export const QUICK_ACTIONS: QuickAction[] = [
  { id: 'build', label: 'Build starten', description: 'Desktop-App in der Nix-Shell bauen', icon: '🔨', category: 'build', shortcut: 'B', command: '/build' },
  { id: 'deploy', label: 'Deployen', description: 'Build + Push + CI/CD Pipeline starten', icon: '🚀', category: 'build', shortcut: 'D', command: '/deploy' },
  {
    id: 'test',
    label: 'Tests ausführen',
    description: 'ctest + vitest',
    icon: '🧪',
    category: 'build',
    shortcut: 'T',
    command: 'Führe alle Tests aus (ctest und vitest) und fasse die Ergebnisse zusammen',
  },
  {
    id: 'lint',
    label: 'Lint & Format',
    description: 'Code prüfen und formatieren',
    icon: '✨',
    category: 'build',
    command: 'Führe die Linter und Formatierer des Projekts aus und behebe alle Warnungen',
  },
  {
    id: 'commit',
    label: 'Commit erstellen',
    description: 'Änderungen committen mit sinnvoller Message',
    icon: '📝',
    category: 'git',
    shortcut: 'C',
    command: 'Erstelle einen Commit für alle aktuellen Änderungen mit einer passenden Commit-Message',
  },
  { id: 'git-status', label: 'Git Status', description: 'Aktuellen Stand des Repos anzeigen', icon: '📊', category: 'git', command: 'Zeige git status, git diff --stat und die letzten 5 Commits' },
  { id: 'git-push', label: 'Git Push', description: 'Commits zum Remote pushen', icon: '⬆️', category: 'git', command: 'Pushe die aktuellen Commits zum Remote (git push)' },
  {
    id: 'changelog',
    label: 'Changelog aktualisieren',
    description: 'CHANGELOG.md mit den letzten Änderungen aktualisieren',
    icon: '📋',
    category: 'git',
    command: 'Aktualisiere die CHANGELOG.md mit den neuesten Änderungen seit dem letzten Eintrag',
  },
  { id: 'new-session', label: 'Neue Session', description: 'Neue Chat-Session starten', icon: '➕', category: 'session', shortcut: 'N', invoke: 'create_session' },
  { id: 'compact', label: 'Context komprimieren', description: 'Alte Nachrichten zusammenfassen (spart Tokens)', icon: '🗜️', category: 'session', command: '/compact' },
  { id: 'clear', label: 'Chat leeren', description: 'Alle Nachrichten in dieser Session löschen', icon: '🗑️', category: 'session', command: '/clear' },
  { id: 'detach-chat', label: 'Chat herauslösen', description: 'Chat in separatem Fenster öffnen', icon: '⧉', category: 'navigation', invoke: 'chat_window_open' },
  { id: 'settings', label: 'Einstellungen', description: 'Settings-Panel öffnen', icon: '⚙️', category: 'navigation', command: '' },
  {
    id: 'roadmap',
    label: 'Roadmap zeigen',
    description: 'Projekt-Roadmap und offene Tasks',
    icon: '🗺️',
    category: 'navigation',
    command: 'Zeige die aktuelle Roadmap (ROADMAP.md) und markiere was abgeschlossen und was offen ist',
  },
  { id: 'voice-check', label: 'Voice-Status prüfen', description: 'Whisper + Piper Verfügbarkeit testen', icon: '🎤', category: 'voice', invoke: 'check_voice_availability' },
  {
    id: 'kb-search',
    label: 'Wissensbasis durchsuchen',
    description: 'In der Claude-DB nach Einträgen suchen',
    icon: '📚',
    category: 'tools',
    command: 'Durchsuche die Wissensbasis nach relevanten Einträgen zum aktuellen Projekt',
  },
  { id: 'memory', label: 'Gedächtnis anzeigen', description: 'Was sich Claude gemerkt hat', icon: '🧠', category: 'tools', command: '/memory' },
  { id: 'monitor', label: 'System-Monitor', description: 'Performance und API-Metriken anzeigen', icon: '📊', category: 'tools', command: '' },
];

/** The shown actions for a query, in category order (the flat order the selection runs over). */
export function filterActions(query: string, actions: QuickAction[] = QUICK_ACTIONS): QuickAction[] {
  const q = query.trim().toLowerCase();
  const shown = q
    ? actions.filter(
        (a) =>
          a.label.toLowerCase().includes(q) ||
          a.description.toLowerCase().includes(q) ||
          a.category.includes(q) ||
          (a.shortcut !== undefined && a.shortcut.toLowerCase() === q),
      )
    : actions;
  return CATEGORIES.flatMap((c) => shown.filter((a) => a.category === c.id));
}

/** The shown actions grouped under their headings. */
export function groupActions(list: QuickAction[]): { heading: string; actions: QuickAction[] }[] {
  return CATEGORIES.map((c) => ({ heading: c.heading, actions: list.filter((a) => a.category === c.id) })).filter(
    (g) => g.actions.length > 0,
  );
}
