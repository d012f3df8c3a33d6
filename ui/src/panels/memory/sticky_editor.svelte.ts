// The context panel's state while it is shown: the sticky rows and the full context text, the
// preview toggle and the new-entry form. Every command failure is logged and changes nothing shown.

import { invoke } from '$lib/bridge';
import type { StickyRow } from '$lib/bridge';
import { errorText } from '../display_text';
import { canSaveSticky, emptyStickyForm, stickyToSave, type StickyForm } from './sticky';

export class StickyEditor {
  rows = $state<StickyRow[]>([]);
  fullContext = $state('');
  loading = $state(false);
  preview = $state(false);
  formOpen = $state(false);
  form = $state<StickyForm>(emptyStickyForm());
  saving = $state(false);

  /** The rows, then the full context text built from them. */
  async load(): Promise<void> {
    this.loading = true;
    try {
      this.rows = await invoke('list_sticky_context');
      this.fullContext = await invoke('get_full_context', { sessionId: null });
    } catch (err) {
      console.error('Fehler beim Laden:', errorText(err));
    } finally {
      this.loading = false;
    }
  }

  async save(now: () => number = Date.now): Promise<void> {
    if (this.saving || !canSaveSticky(this.form)) return;
    this.saving = true;
    try {
      await invoke('set_sticky_context', stickyToSave(this.form, now()));
      this.form = emptyStickyForm();
      this.formOpen = false;
    } catch (err) {
      console.error('Fehler beim Speichern:', errorText(err));
      return;
    } finally {
      this.saving = false;
    }
    await this.load();
  }

  async remove(key: string): Promise<void> {
    try {
      await invoke('remove_sticky_context', { key });
    } catch (err) {
      console.error('Fehler beim Löschen:', errorText(err));
      return;
    }
    await this.load();
  }
}
