// Which sections of the settings page are shown: without search text the chosen category decides
// alone; with search text the navigation hides and each section shows when the text matches it.

import type { Hook, ModelInfo, SlashCommand } from '$lib/bridge';
import { AGENT_MODES, type SettingsCategory } from './settings';

export interface VisibleSections {
  navigation: boolean;
  general: boolean;
  modes: boolean;
  appearance: boolean;
  model: boolean;
  commands: boolean;
  hooks: boolean;
  permissions: boolean;
  about: boolean;
}

export interface SearchData {
  models: ModelInfo[];
  commands: SlashCommand[];
  hooks: Hook[];
}

const needle = (search: string): string => search.trim().toLowerCase();
const holds = (text: string | undefined | null, n: string): boolean => (text ?? '').toLowerCase().includes(n);

/** Commands whose name or description holds the text (all without text). */
export function matchingCommands(commands: SlashCommand[], search: string): SlashCommand[] {
  const n = needle(search);
  return n === '' ? commands : commands.filter((c) => holds(c.name, n) || holds(c.description, n));
}

/** Hooks whose name or event holds the text (all without text). */
export function matchingHooks(hooks: Hook[], search: string): Hook[] {
  const n = needle(search);
  return n === '' ? hooks : hooks.filter((h) => holds(h.name, n) || holds(h.event, n));
}

export function visibleSections(search: string, category: SettingsCategory, data: SearchData): VisibleSections {
  const n = needle(search);
  if (n === '') {
    return {
      navigation: true,
      general: category === 'general',
      modes: category === 'general',
      appearance: category === 'general',
      model: category === 'model',
      commands: category === 'commands',
      hooks: category === 'hooks',
      permissions: category === 'permissions',
      about: category === 'about',
    };
  }
  return {
    navigation: false,
    general: true,
    modes: AGENT_MODES.some((m) => holds(m.name, n)),
    appearance: false,
    model: data.models.some((m) => holds(m.name, n)),
    commands: matchingCommands(data.commands, n).length > 0,
    hooks: matchingHooks(data.hooks, n).length > 0,
    permissions: 'berechtigungen permissions'.includes(n),
    about: 'version update über about'.includes(n),
  };
}

/** Whether a search shows no section at all (the page then says so instead of staying empty). */
export function nothingFound(v: VisibleSections): boolean {
  return !v.navigation && !v.modes && !v.appearance && !v.model && !v.commands && !v.hooks && !v.permissions && !v.about;
}
