// Texts and tables of the knowledge panel: category icons and labels, priority labels, the save
// form's start values and the entry it sends, and the shortened texts of lists and hints.

import type { KnowledgeRecord, NewKnowledge } from '$lib/bridge';

export interface KnowledgeCategory {
  id: string;
  icon: string;
  label: string;
}

/** The categories the save form offers, in its order. */
export const KNOWLEDGE_CATEGORIES: KnowledgeCategory[] = [
  { id: 'pattern', icon: '📋', label: '📋 Pattern' },
  { id: 'dolibarr', icon: '📊', label: '📊 Dolibarr' },
  { id: 'fints', icon: '🏦', label: '🏦 FinTS' },
  { id: 'setup', icon: '⚙️', label: '⚙️ Setup' },
  { id: 'projekt', icon: '📁', label: '📁 Projekt' },
  { id: 'ids', icon: '🔗', label: '🔗 IDs' },
];

export const PRIORITY_LABELS: Record<number, string> = { 1: 'Kritisch', 2: 'Hoch', 3: 'Normal', 4: 'Niedrig' };

/** The icon of a category; any category outside the table gets 📦. */
export function categoryIcon(category: string | null | undefined): string {
  return KNOWLEDGE_CATEGORIES.find((c) => c.id === category)?.icon ?? '📦';
}

/** The label of a priority; one outside 1–4 is shown as its number. */
export function priorityLabel(priority: number): string {
  return PRIORITY_LABELS[priority] ?? String(priority);
}

/** A category chip: "{icon} {name} ({count})". */
export function chipLabel(name: string, count: number): string {
  return `${categoryIcon(name)} ${name} (${count})`;
}

/**
 * The first `max` characters of a text followed by "..." when it is longer; whole characters, so
 * a symbol outside the basic plane is never split.
 */
export function clip(text: string | null | undefined, max: number): string {
  const chars = Array.from(text ?? '');
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : chars.join('');
}

/** A relevance shown with one decimal, or nothing for recent entries (relevance 0). */
export function relevanceText(relevance: number): string | null {
  if (!(relevance > 0)) return null;
  // Common words score far below 1: two significant digits keep such hits apart instead of all
  // reading "0.0".
  if (relevance >= 1) return relevance.toFixed(1);
  if (relevance >= 0.001) return String(Number(relevance.toPrecision(2)));
  return '<0.001';
}

/** Characters the knowledge table's title column holds; the form takes no more. */
export const KNOWLEDGE_TITLE_MAX = 500;

/** The text of an empty result list. */
export function emptyListText(searchText: string): string {
  return searchText.trim() ? `Keine Treffer für "${searchText}"` : 'Keine Einträge vorhanden';
}

export interface KnowledgeForm {
  category: string;
  title: string;
  content: string;
  tags: string;
  priority: number;
  source: string;
}

/** The save form at start and after every save. */
export function emptyKnowledgeForm(): KnowledgeForm {
  return { category: 'pattern', title: '', content: '', tags: '', priority: 2, source: 'Velmora' };
}

/** Saving needs a title and a content that are not blank. */
export function canSaveKnowledge(form: KnowledgeForm): boolean {
  return form.title.trim() !== '' && form.content.trim() !== '';
}

/** The entry `save_knowledge` receives: blank tags are sent as null. */
export function knowledgeToSave(form: KnowledgeForm): NewKnowledge {
  const tags = form.tags.trim();
  return {
    category: form.category,
    title: form.title.trim(),
    content: form.content,
    tags: tags === '' ? null : tags,
    priority: form.priority,
    source: form.source,
  };
}

/** A listed result: recent entries come with relevance 0. */
export interface KnowledgeResult {
  entry: KnowledgeRecord;
  relevance: number;
}

/** Characters of an entry's content put into the page per frame. */
export const CONTENT_PIECE = 4000;

/**
 * A long text in consecutive pieces of about `size` characters, each ending after a line break
 * where one lies in its second half, never inside a surrogate pair; joined they are the text.
 */
export function contentPieces(text: string, size: number = CONTENT_PIECE): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (text.length - at > size) {
    let end = at + size;
    const nl = text.lastIndexOf('\n', end - 1);
    if (nl >= at + size / 2) end = nl + 1;
    else {
      const code = text.charCodeAt(end - 1);
      if (code >= 0xd800 && code <= 0xdbff) end -= 1;
    }
    pieces.push(text.slice(at, end));
    at = end;
  }
  pieces.push(text.slice(at));
  return pieces;
}
