// The settings page's fixed texts (model icons and prices, command badges and counts, source names)
// and the panel against the test double: loading everything at once, changes of mode, model and
// hooks, the about block and the update check request.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { Hook, SlashCommand } from '$lib/bridge';
import { agentMode, currentModel, updateCheckManual } from '$lib/stores';
import SettingsPanel from '../../../src/panels/settings/SettingsPanel.svelte';
import Drawer from '../../../src/main-page/Drawer.svelte';
import { SECTIONS } from '../../../src/main-page/drawer';
import { commandBadge, commandCounts, modelIcon, modelPrices, sourceName } from '../../../src/panels/settings/settings';

describe('settings texts', () => {
  it.each<[string, string, [string, string] | null]>([
    ['haiku', '🐦', ['In: $0.25/1M', 'Out: $1.25/1M']],
    ['sonnet', '📝', ['In: $3.00/1M', 'Out: $15.00/1M']],
    ['opus', '🎭', ['In: $15.00/1M', 'Out: $75.00/1M']],
    ['claude-opus-4', '🎭', ['In: $15.00/1M', 'Out: $75.00/1M']],
    ['llama3', '🤖', null],
  ])('model %s: icon %s, prices %j', (id, icon, prices) => {
    expect(modelIcon(id)).toBe(icon);
    expect(modelPrices(id)).toEqual(prices);
  });

  it.each([
    ['builtin', '📦 Eingebaut'], ['custom', '📝 Custom'], ['skill', '⚡ Skill'], ['plugin', '📄 plugin'], ['constructor', '📄 constructor'],
  ])('command category %s shows %s', (category, badge) => {
    expect(commandBadge(category)).toBe(badge);
  });

  it('counts commands over all categories and names a source by its last segment', () => {
    const cmd = (category: string): SlashCommand => ({ name: 'x', description: '', category });
    expect(commandCounts(['builtin', 'builtin', 'skill', 'plugin'].map(cmd))).toEqual(['2 Eingebaut', '0 Custom', '1 Skills']);
    expect(sourceName('/home/u/.claude/skills/review/')).toBe('review');
    expect(sourceName('/home/u/.claude/commands/deploy.md')).toBe('deploy.md');
    expect(sourceName('builtin')).toBeNull();
    expect(sourceName(undefined)).toBeNull();
  });
});

describe('settings panel', () => {
  let shell: FakeVelmora;
  let errors: ReturnType<typeof vi.spyOn>;
  let hooks: Hook[];

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    agentMode.set('solo');
    currentModel.set('');
    updateCheckManual.set(false);
    hooks = [
      { name: 'load-sticky-context', event: 'SessionStart', enabled: true, description: 'Laedt Sticky-Context' },
      { name: 'reinject-context', event: 'AfterCompacting', enabled: false, description: '' },
    ];
    shell = installFakeVelmora()
      .reply('get_available_models', [
        { id: 'haiku', name: 'Claude Haiku', description: 'Schnell & günstig' },
        { id: 'sonnet', name: 'Claude Sonnet', description: 'Ausgewogen' },
      ])
      .reply('get_current_model', 'sonnet')
      .reply('get_agent_mode', 'experten')
      .reply('get_current_version', '20260427-1558')
      .reply('get_slash_commands', [
        { name: 'compact', description: 'Verlauf verdichten', category: 'builtin', source: 'builtin' },
        { name: 'review', description: 'Prüft den Code', category: 'skill', source: '/home/u/.claude/skills/review' },
      ])
      .reply('list_hooks', () => hooks)
      .reply('get_permissions', [
        { id: 'r1', pattern: 'npm install *', tool: 'Bash', path_pattern: null, permission_type: 'Permanent', action: 'Allow', created_at: '', use_count: 0, last_used: null },
        { id: 'r2', pattern: 'git push *', tool: null, path_pattern: null, permission_type: 'Session', action: 'Deny', created_at: '', use_count: 0, last_used: null },
      ])
      .reply('get_all_settings', [['claude_model', 'sonnet'], ['agent_mode', 'experten']])
      .reply('set_agent_mode', null)
      .reply('set_model', (a) => a.model)
      .reply('set_hook_enabled', true);
  });

  afterEach(() => {
    cleanup();
    delete window.__VELMORA__;
  });

  const section = (id: string) => document.querySelector(`[data-section="${id}"]`) as HTMLElement | null;
  const search = (text: string) => fireEvent.input(screen.getByTestId('settings-search'), { target: { value: text } });
  const nav = (id: string) => fireEvent.click(document.querySelector(`[data-category="${id}"]`)!);
  const loaded = () => waitFor(() => expect(section('modes')).not.toBeNull());

  it('loads everything at once and takes the model and mode into the stores', async () => {
    render(SettingsPanel);
    expect(screen.getByText('Lade Einstellungen...')).toBeTruthy();
    await loaded();
    expect(shell.calls.slice(0, 8).map((c) => c.name).sort()).toEqual([
      'get_agent_mode', 'get_all_settings', 'get_available_models', 'get_current_model', 'get_current_version',
      'get_permissions', 'get_slash_commands', 'list_hooks',
    ]);
    expect(get(currentModel)).toBe('sonnet');
    expect(get(agentMode)).toBe('experten');
    expect(document.querySelector('[data-mode="experten"]')!.textContent).toContain('Aktiv');
    expect(section('appearance')!.textContent).toContain('Orvik Dark');

    await nav('model');
    expect(document.querySelector('[data-model="sonnet"]')!.textContent).toContain('Aktiv');
    expect(document.querySelector('[data-model="haiku"]')!.textContent).toContain('In: $0.25/1M · Out: $1.25/1M');

    await nav('commands');
    const commands = screen.getAllByTestId('settings-command');
    expect(commands[0].textContent).toContain('/compact');
    expect(commands[0].querySelector('.source')).toBeNull();
    expect(commands[1].querySelector('.source')!.textContent).toBe('review');
    expect(commands[1].querySelector('.source')!.getAttribute('title')).toBe('/home/u/.claude/skills/review');
    expect(section('commands')!.querySelector('.footer')!.textContent).toBe('1 Eingebaut0 Custom1 Skills');

    await nav('permissions');
    expect(screen.getAllByTestId('settings-permission').map((p) => p.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'npm install * Bash ✓ Erlaubt', 'git push * ✗ Deny',
    ]);

    await nav('about');
    expect(screen.getByTestId('settings-version').textContent).toBe('20260427-1558');
    expect(section('about')!.textContent).toContain('GTK 3 mit WebKitGTK 4.1 · Svelte 5');
    expect(section('about')!.textContent).not.toContain('Entwicklungs-Build');
    expect(screen.getByTestId('settings-all').textContent).toContain('Alle Settings (2)');
    await fireEvent.click(screen.getByText('🔄 Nach Updates suchen'));
    expect(get(updateCheckManual)).toBe(true);
  });

  it('a failed permission or settings request only empties its own list', async () => {
    shell.fail('get_permissions', 'weg').fail('get_all_settings', 'weg').reply('get_current_version', 'dev');
    render(SettingsPanel);
    await loaded();
    await nav('permissions');
    expect(section('permissions')!.textContent).toContain('Keine expliziten Berechtigungen gesetzt.');
    await nav('about');
    expect(section('about')!.textContent).toContain('Entwicklungs-Build — Auto-Update deaktiviert.');
    expect(screen.queryByTestId('settings-all')).toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });

  it('a failure of one of the other requests is logged and leaves every list empty', async () => {
    shell.fail('list_hooks', 'Hooks gesperrt');
    render(SettingsPanel);
    await loaded();
    expect(errors).toHaveBeenCalledWith('Settings laden fehlgeschlagen:', 'Hooks gesperrt');
    await nav('model');
    expect(section('model')!.querySelectorAll('[data-model]')).toHaveLength(0);
    await nav('about');
    expect(screen.getByTestId('settings-version').textContent).toBe('—');
  });

  it('the active mode or model sends nothing; another one is sent and becomes active', async () => {
    render(SettingsPanel);
    await loaded();
    await fireEvent.click(document.querySelector('[data-mode="experten"]')!);
    await fireEvent.click(document.querySelector('[data-mode="auto"]')!);
    await waitFor(() => expect(get(agentMode)).toBe('auto'));
    expect(shell.callsOf('set_agent_mode')).toEqual([{ mode: 'auto' }]);

    // Refused before anything was stored: the stored mode stays and the note gives the cause.
    shell.fail('set_agent_mode', 'Bridge weg').reply('get_agent_mode', 'auto');
    await fireEvent.click(document.querySelector('[data-mode="solo"]')!);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Modus-Wechsel fehlgeschlagen:', 'Bridge weg'));
    await waitFor(() => expect(screen.getByTestId('settings-change-note').textContent).toBe('Modus-Wechsel fehlgeschlagen: Bridge weg'));
    expect(get(agentMode)).toBe('auto');

    await nav('model');
    await fireEvent.click(document.querySelector('[data-model="sonnet"]')!);
    await fireEvent.click(document.querySelector('[data-model="haiku"]')!);
    await waitFor(() => expect(document.querySelector('[data-model="haiku"]')!.textContent).toContain('Aktiv'));
    expect(shell.callsOf('set_model')).toEqual([{ model: 'haiku' }]);
    expect(get(currentModel)).toBe('haiku');
  });

  it('a mode or model stored while the agent was unreachable is shown as chosen, with a note', async () => {
    // As the backend does: the choice is stored first, then reaching the agent fails.
    let storedMode = 'experten';
    let storedModel = 'sonnet';
    shell
      .reply('get_agent_mode', () => storedMode)
      .reply('get_current_model', () => storedModel)
      .reply('set_agent_mode', (a) => {
        storedMode = a.mode;
        throw new Error('Daemon-Socket nicht erreichbar');
      })
      .reply('set_model', (a) => {
        storedModel = a.model;
        throw new Error('Daemon-Socket nicht erreichbar');
      });
    render(SettingsPanel);
    await loaded();
    const note = () => screen.queryByTestId('settings-change-note')?.textContent ?? null;

    await fireEvent.click(document.querySelector('[data-mode="handlanger"]')!);
    await waitFor(() => expect(document.querySelector('[data-mode="handlanger"]')!.textContent).toContain('Aktiv'));
    expect(get(agentMode)).toBe('handlanger');
    expect(note()).toBe('Agent nicht erreichbar: Daemon-Socket nicht erreichbar. Der Modus ist gespeichert und gilt ab der nächsten Verbindung.');

    await nav('model');
    await fireEvent.click(document.querySelector('[data-model="haiku"]')!);
    await waitFor(() => expect(document.querySelector('[data-model="haiku"]')!.textContent).toContain('Aktiv'));
    expect(get(currentModel)).toBe('haiku');
    expect(note()).toContain('Agent nicht erreichbar: Daemon-Socket nicht erreichbar. Das Modell ist gespeichert');

    // A change that reaches the agent clears the note.
    shell.reply('set_model', (a) => (storedModel = a.model));
    await fireEvent.click(document.querySelector('[data-model="sonnet"]')!);
    await waitFor(() => expect(note()).toBeNull());
  });

  it('a search without any match says so', async () => {
    render(SettingsPanel);
    await loaded();
    await search('zzz-nirgends');
    expect(screen.getByTestId('settings-nothing-found').textContent).toBe('Keine Einstellungen gefunden für „zzz-nirgends“');
    await search('son');
    expect(screen.queryByTestId('settings-nothing-found')).toBeNull();
  });

  it('model cards are disabled while a switch runs', async () => {
    let finish!: () => void;
    shell.reply('set_model', () => new Promise<string>((r) => (finish = () => r('haiku'))));
    render(SettingsPanel);
    await loaded();
    await nav('model');
    await fireEvent.click(document.querySelector('[data-model="haiku"]')!);
    await waitFor(() => expect((document.querySelector('[data-model="sonnet"]') as HTMLButtonElement).disabled).toBe(true));
    finish();
    await waitFor(() => expect((document.querySelector('[data-model="sonnet"]') as HTMLButtonElement).disabled).toBe(false));
  });

  it('a hook switch is sent with its event and flips at once; a failure keeps it', async () => {
    render(SettingsPanel);
    await loaded();
    await nav('hooks');
    const switchOf = (name: string) => document.querySelector(`[data-hook="${name}"] .switch`) as HTMLButtonElement;
    expect([switchOf('load-sticky-context').textContent, switchOf('load-sticky-context').title]).toEqual(['●', 'Deaktivieren']);
    await fireEvent.click(switchOf('load-sticky-context'));
    await waitFor(() => expect([switchOf('load-sticky-context').textContent, switchOf('load-sticky-context').title]).toEqual(['○', 'Aktivieren']));
    expect(shell.callsOf('set_hook_enabled')).toEqual([{ event: 'SessionStart', hookName: 'load-sticky-context', enabled: false }]);

    shell.fail('set_hook_enabled', 'nein');
    await fireEvent.click(switchOf('reinject-context'));
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Hook-Toggle fehlgeschlagen:', 'nein'));
    expect(switchOf('reinject-context').textContent).toBe('○');
  });

  it('search hides the navigation and the theme and shows the matching sections; ✕ clears it', async () => {
    render(SettingsPanel);
    await loaded();
    await search('son');
    expect(screen.queryByTestId('settings-nav')).toBeNull();
    expect([...document.querySelectorAll('[data-section]')].map((s) => (s as HTMLElement).dataset.section)).toEqual(['general', 'model']);
    await search('review');
    expect(screen.getAllByTestId('settings-command').map((c) => c.textContent)).toHaveLength(1);
    await search('context');
    expect(screen.getAllByTestId('settings-hook').map((h) => h.dataset.hook)).toEqual(['load-sticky-context', 'reinject-context']);
    await fireEvent.click(screen.getByLabelText('Suche leeren'));
    expect((screen.getByTestId('settings-search') as HTMLInputElement).value).toBe('');
    expect(screen.getByTestId('settings-nav')).toBeTruthy();
    expect(section('appearance')).not.toBeNull();
  });

  it('the drawer loads it as the settings tab', async () => {
    render(Drawer, { section: SECTIONS.find((s) => s.id === 'settings')!, tab: 'settings', onselect: () => {}, onclose: () => {} });
    await screen.findByTestId('settings-panel', {}, { timeout: 10_000 });
  });
});
