// Which sections the settings search shows, as a table of search texts and categories, and the
// command and hook matches within them.
import { describe, expect, it } from 'vitest';
import type { Hook, SlashCommand } from '$lib/bridge';
import { matchingCommands, matchingHooks, visibleSections, type VisibleSections } from '../../../src/panels/settings/settings_search';
import type { SettingsCategory } from '../../../src/panels/settings/settings';

const data = {
  models: [
    { id: 'haiku', name: 'Claude Haiku', description: 'Schnell & günstig' },
    { id: 'sonnet', name: 'Claude Sonnet', description: 'Ausgewogen' },
    { id: 'opus', name: 'Claude Opus', description: 'Leistungsstark' },
  ],
  commands: [
    { name: 'compact', description: 'Verlauf verdichten', category: 'builtin', source: 'builtin' },
    { name: 'deploy', description: 'Rollt die App aus', category: 'custom', source: '/home/u/.claude/commands/deploy.md' },
  ] as SlashCommand[],
  hooks: [
    { name: 'load-sticky-context', event: 'SessionStart', enabled: true, description: '' },
    { name: 'inject-knowledge-hints', event: 'PreToolUse', enabled: true, description: '' },
  ] as Hook[],
};

type Shown = Exclude<keyof VisibleSections, 'navigation'>;
const ALL: Shown[] = ['general', 'modes', 'appearance', 'model', 'commands', 'hooks', 'permissions', 'about'];
const shownOf = (v: VisibleSections): Shown[] => ALL.filter((k) => v[k]);

describe('settings search', () => {
  it.each<[string, SettingsCategory, boolean, Shown[]]>([
    ['', 'general', true, ['general', 'modes', 'appearance']],
    ['', 'model', true, ['model']],
    ['', 'commands', true, ['commands']],
    ['', 'hooks', true, ['hooks']],
    ['', 'permissions', true, ['permissions']],
    ['', 'about', true, ['about']],
    ['   ', 'about', true, ['about']],
    // "son" is in no mode name but in the sonnet model's name.
    ['son', 'general', false, ['general', 'model']],
    // With search text the chosen category no longer decides.
    ['son', 'hooks', false, ['general', 'model']],
    ['SOLO', 'general', false, ['general', 'modes']],
    ['claude', 'general', false, ['general', 'model']],
    ['perm', 'general', false, ['general', 'permissions']],
    ['Berechtigungen', 'general', false, ['general', 'permissions']],
    ['upd', 'general', false, ['general', 'about']],
    ['über', 'general', false, ['general', 'about']],
    ['deploy', 'general', false, ['general', 'commands']],
    ['ausgewogen', 'general', false, ['general']],
    ['verdichten', 'general', false, ['general', 'commands']],
    ['pretool', 'general', false, ['general', 'hooks']],
    ['sticky', 'general', false, ['general', 'hooks']],
    ['auto', 'general', false, ['general', 'modes']],
    ['about', 'general', false, ['general', 'about']],
    ['xyz', 'general', false, ['general']],
  ])('search %j in category %s: navigation %s, shows %j', (search, category, navigation, shown) => {
    const v = visibleSections(search, category, data);
    expect(v.navigation).toBe(navigation);
    expect(shownOf(v)).toEqual(shown);
  });

  it('lists the commands and hooks the text matches, ignoring case; all without text', () => {
    expect(matchingCommands(data.commands, '').map((c) => c.name)).toEqual(['compact', 'deploy']);
    expect(matchingCommands(data.commands, 'APP').map((c) => c.name)).toEqual(['deploy']);
    expect(matchingHooks(data.hooks, '').map((h) => h.name)).toHaveLength(2);
    expect(matchingHooks(data.hooks, 'sessionstart').map((h) => h.name)).toEqual(['load-sticky-context']);
    expect(matchingHooks(data.hooks, 'context').map((h) => h.name)).toEqual(['load-sticky-context']);
  });
});
