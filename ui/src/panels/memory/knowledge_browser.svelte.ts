// The knowledge panel's state while it is shown: the connection test, the categories, the listed
// entries (recent or searched), the chosen category, the detail and the save form. Every command
// failure is logged and leaves what is shown as it was; a failed list load or save also says so
// in the panel or the form, with the cause.

import { invoke } from '$lib/bridge';
import type { KnowledgeCategoryCount, KnowledgeRecord } from '$lib/bridge';
import { errorText } from '../display_text';
import { canSaveKnowledge, emptyKnowledgeForm, knowledgeToSave, type KnowledgeForm, type KnowledgeResult } from './knowledge';

export type Connection = 'testing' | 'connected' | 'offline';

export class KnowledgeBrowser {
  connection = $state<Connection>('testing');
  connectionError = $state('');
  categories = $state<KnowledgeCategoryCount[]>([]);
  results = $state<KnowledgeResult[]>([]);
  category = $state<string | null>(null);
  searchText = $state('');
  loading = $state(false);
  detail = $state<KnowledgeRecord | null>(null);
  formOpen = $state(false);
  form = $state<KnowledgeForm>(emptyKnowledgeForm());
  saving = $state(false);
  retrying = $state(false);
  /** Why the last list load or search failed; empty after a good one. */
  listError = $state('');
  /** Why the last save failed; empty otherwise. */
  saveError = $state('');

  // Only the newest list request may fill the list: a slow recent load finishing after a search
  // must not replace the search's hits.
  private listRequest = 0;

  get overlayOpen(): boolean {
    return this.formOpen || this.detail !== null;
  }

  /** The first showing: test the connection, then categories and recent entries. */
  async start(): Promise<void> {
    if (!(await this.testConnection())) return;
    await this.loadCategories();
    await this.loadRecent();
  }

  /** Tests the connection only ("🔄 Erneut verbinden" loads nothing else). */
  async testConnection(): Promise<boolean> {
    try {
      const reply = await invoke('test_knowledge_connection');
      console.log('✅ Wissensbasis:', reply);
      this.connection = 'connected';
      this.connectionError = '';
      return true;
    } catch (err) {
      console.error('❌ Wissensbasis-Verbindung fehlgeschlagen:', errorText(err));
      this.connection = 'offline';
      this.connectionError = errorText(err);
      return false;
    }
  }

  async retry(): Promise<void> {
    if (this.retrying) return;
    this.retrying = true;
    try {
      await this.testConnection();
    } finally {
      this.retrying = false;
    }
  }

  async loadCategories(): Promise<void> {
    try {
      this.categories = await invoke('get_knowledge_categories');
    } catch (err) {
      console.error('Fehler beim Laden der Kategorien:', errorText(err));
    }
  }

  async loadRecent(): Promise<void> {
    await this.fillList(
      async () => (await invoke('get_recent_knowledge', { limit: 10, category: this.category })).map((entry) => ({ entry, relevance: 0 })),
      'Fehler beim Laden:',
      'Laden fehlgeschlagen',
    );
  }

  /** A blank field lists the recent entries; any other text searches. */
  async search(): Promise<void> {
    if (this.searchText.trim() === '') return this.loadRecent();
    const query = this.searchText;
    await this.fillList(() => invoke('search_knowledge', { query, category: this.category, limit: 20 }), 'Suchfehler:', 'Suche fehlgeschlagen');
  }

  /** A category chip, or null for "Alle". */
  async chooseCategory(name: string | null): Promise<void> {
    this.category = name;
    await this.loadRecent();
  }

  openForm(): void {
    this.saveError = '';
    this.formOpen = true;
  }

  /** Closes the save form (keeping what was typed) and the detail. */
  closeOverlays(): void {
    this.formOpen = false;
    this.detail = null;
  }

  async save(): Promise<void> {
    if (this.saving || !canSaveKnowledge(this.form)) return;
    this.saving = true;
    try {
      const id = await invoke('save_knowledge', { entry: knowledgeToSave(this.form) });
      console.log('✅ Gespeichert mit ID:', id);
      this.saveError = '';
      this.formOpen = false;
      this.form = emptyKnowledgeForm();
    } catch (err) {
      console.error('Fehler beim Speichern:', errorText(err));
      this.saveError = `Speichern fehlgeschlagen: ${errorText(err)}`;
      return;
    } finally {
      this.saving = false;
    }
    await this.loadCategories();
    await this.loadRecent();
  }

  private async fillList(load: () => Promise<KnowledgeResult[]>, failure: string, shown: string): Promise<void> {
    const request = ++this.listRequest;
    this.loading = true;
    try {
      const results = await load();
      if (request === this.listRequest) {
        this.results = results;
        this.listError = '';
      }
    } catch (err) {
      console.error(failure, errorText(err));
      if (request === this.listRequest) this.listError = `${shown}: ${errorText(err)}`;
    } finally {
      if (request === this.listRequest) this.loading = false;
    }
  }
}
