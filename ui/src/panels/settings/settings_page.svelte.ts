// The settings page's state while it is shown: everything it lists, loaded together at once, and
// its three changes (agent mode, model, a hook's switch). Failures are logged; a mode or model that
// could not reach the agent was stored all the same, so the page then shows the stored choice and a
// note saying so.

import { get } from 'svelte/store';
import { invoke } from '$lib/bridge';
import type { Hook, ModelInfo, Permission, SlashCommand } from '$lib/bridge';
import { agentMode, currentModel, updateCheckManual } from '$lib/stores';
import { errorText } from '../display_text';
import type { SettingsCategory } from './settings';

export class SettingsPage {
  search = $state('');
  category = $state<SettingsCategory>('general');
  loading = $state(true);
  models = $state<ModelInfo[]>([]);
  currentModel = $state('');
  switchingModel = $state(false);
  version = $state('');
  commands = $state<SlashCommand[]>([]);
  hooks = $state<Hook[]>([]);
  permissions = $state<Permission[]>([]);
  settings = $state<[string, string][]>([]);
  /** Why the last mode or model change did not reach the agent, and what holds now; empty otherwise. */
  changeNote = $state('');

  async load(): Promise<void> {
    try {
      const [models, model, mode, version, commands, hooks, permissions, settings] = await Promise.all([
        invoke('get_available_models'),
        invoke('get_current_model'),
        invoke('get_agent_mode'),
        invoke('get_current_version'),
        invoke('get_slash_commands'),
        invoke('list_hooks'),
        invoke('get_permissions').catch(() => []),
        invoke('get_all_settings').catch(() => [] as [string, string][]),
      ]);
      this.models = models;
      this.currentModel = model;
      this.version = version;
      this.commands = commands;
      this.hooks = hooks;
      this.permissions = permissions;
      this.settings = settings;
      currentModel.set(model);
      agentMode.set(mode);
    } catch (err) {
      console.error('Settings laden fehlgeschlagen:', errorText(err));
    } finally {
      this.loading = false;
    }
  }

  async chooseMode(mode: string): Promise<void> {
    if (mode === get(agentMode)) return;
    this.changeNote = '';
    try {
      await invoke('set_agent_mode', { mode });
      agentMode.set(mode);
    } catch (err) {
      console.error('Modus-Wechsel fehlgeschlagen:', errorText(err));
      // The choice is stored before the agent is reached: show what is stored now.
      const stored = await invoke('get_agent_mode').catch(() => get(agentMode));
      agentMode.set(stored);
      this.changeNote =
        stored === mode
          ? `Agent nicht erreichbar: ${errorText(err)}. Der Modus ist gespeichert und gilt ab der nächsten Verbindung.`
          : `Modus-Wechsel fehlgeschlagen: ${errorText(err)}`;
    }
  }

  async chooseModel(model: string): Promise<void> {
    if (model === this.currentModel || this.switchingModel) return;
    this.switchingModel = true;
    this.changeNote = '';
    try {
      await invoke('set_model', { model });
      this.currentModel = model;
      currentModel.set(model);
    } catch (err) {
      console.error('Modell-Wechsel fehlgeschlagen:', errorText(err));
      // Stored before the agent is reached; the agent hears of a stored model only with the next switch.
      const stored = await invoke('get_current_model').catch(() => this.currentModel);
      this.currentModel = stored;
      currentModel.set(stored);
      this.changeNote =
        stored === model
          ? `Agent nicht erreichbar: ${errorText(err)}. Das Modell ist gespeichert; der Agent übernimmt es beim nächsten Modellwechsel.`
          : `Modell-Wechsel fehlgeschlagen: ${errorText(err)}`;
    } finally {
      this.switchingModel = false;
    }
  }

  async toggleHook(hook: Hook): Promise<void> {
    const enabled = !hook.enabled;
    try {
      await invoke('set_hook_enabled', { event: hook.event, hookName: hook.name, enabled });
    } catch (err) {
      console.error('Hook-Toggle fehlgeschlagen:', errorText(err));
      return;
    }
    this.hooks = this.hooks.map((h) => (h.event === hook.event && h.name === hook.name ? { ...h, enabled } : h));
  }

  checkForUpdates(): void {
    updateCheckManual.set(true);
  }
}
