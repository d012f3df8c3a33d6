// The remember form: its choices, its defaults and the knowledge entry it saves.
import { invoke } from '$lib/bridge';
import type { NewKnowledge } from '$lib/bridge';

export const REMEMBER_CATEGORIES: ReadonlyArray<[id: string, label: string]> = [
  ['dolibarr', 'Dolibarr'],
  ['fints', 'FinTS/Banking'],
  ['pattern', 'Pattern/Code'],
  ['projekt', 'Projekt'],
  ['setup', 'Setup/Config'],
  ['ids', 'IDs/Referenzen'],
];

export const REMEMBER_PRIORITIES: ReadonlyArray<[value: number, label: string]> = [
  [1, '1 - Kritisch'],
  [2, '2 - Wichtig'],
  [3, '3 - Normal'],
  [4, '4 - Niedrig'],
];

export interface RememberForm {
  category: string;
  title: string;
  tags: string;
  priority: number;
}

export function emptyRememberForm(): RememberForm {
  return { category: 'pattern', title: '', tags: '', priority: 2 };
}

export const REMEMBER_REQUIRED = 'Titel und Inhalt sind erforderlich';

/** The entry to save, or the error text when title or content is blank. */
export function rememberEntry(form: RememberForm, content: string): NewKnowledge | { error: string } {
  const title = form.title.trim();
  const body = content.trim();
  if (title === '' || body === '') return { error: REMEMBER_REQUIRED };
  const tags = form.tags.trim();
  return {
    category: form.category,
    title,
    content: body,
    tags: tags === '' ? null : tags,
    // A <select> hands back strings; the knowledge base wants the number.
    priority: Number(form.priority),
    status: 'active',
    source: 'chat',
    related_ids: null,
  };
}

/** Saves the form; null when saved, else the error line to show. */
export async function saveRemembered(form: RememberForm, content: string): Promise<string | null> {
  const entry = rememberEntry(form, content);
  if ('error' in entry) return entry.error;
  try {
    await invoke('save_knowledge', { entry });
    return null;
  } catch (err) {
    return `Fehler: ${(err as Error).message}`;
  }
}
