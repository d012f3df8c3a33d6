// The settings page's state while it is shown: everything it lists, loaded together at once, and
// its three changes (agent mode, model, a hook's switch). Failures are logged and leave what is
// shown as it was.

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
    try {
      await invoke('set_agent_mode', { mode });
      agentMode.set(mode);
    } catch (err) {
      console.error('Modus-Wechsel fehlgeschlagen:', errorText(err));
    }
  }

  async chooseModel(model: string): Promise<void> {
    if (model === this.currentModel || this.switchingModel) return;
    this.switchingModel = true;
    try {
      await invoke('set_model', { model });
      this.currentModel = model;
      currentModel.set(model);
    } catch (err) {
      console.error('Modell-Wechsel fehlgeschlagen:', errorText(err));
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
