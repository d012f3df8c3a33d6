// Storing chat messages so that nothing looks kept that is not: a failed `save_message` marks the
// message as not saved, adds a notice with the cause to the chat (shown only, never stored) and
// leaves a second try to the user; once the message is stored, its mark and its notice go.

import { get } from 'svelte/store';
import { invoke } from '$lib/bridge';
import { messages, newId, toDbMessage } from './index';
import type { UiMessage } from './types';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The database's English error texts the user meets when a call fails, in German. */
const CAUSES: [RegExp, string][] = [
  [/database or disk is full/i, 'Speicherplatz voll'],
  [/readonly database|read-only/i, 'Datenbank ist schreibgeschützt'],
  [/disk I\/O error/i, 'Ein-/Ausgabefehler beim Schreiben der Datenbank'],
  [/database is locked|database table is locked/i, 'Datenbank ist gesperrt'],
  [/malformed|not a database/i, 'Datenbankdatei ist beschädigt'],
  [/FOREIGN KEY constraint failed/i, 'die Sitzung existiert nicht mehr'],
];

/** Why a database call failed, as the user reads it: a known database error in German, else the error as given. */
export function databaseFailureCause(err: unknown): string {
  const text = errorText(err);
  for (const [pattern, german] of CAUSES) if (pattern.test(text)) return german;
  return text;
}

/** Marks the message (or clears its mark); a cleared mark also takes away the notice about it. */
function setUnsaved(id: string, unsaved: UiMessage['unsaved']): void {
  messages.update((list) => {
    const i = list.findIndex((m) => m.id === id);
    if (i < 0) return list;
    const next = list.slice();
    const m: UiMessage = { ...list[i] };
    if (unsaved) m.unsaved = unsaved;
    else delete m.unsaved;
    next[i] = m;
    return unsaved ? next : next.filter((n) => n.noticeFor !== id);
  });
}

/**
 * Stores one message into a session. On failure the message is marked as not saved and a notice
 * "⚠️ Nachricht konnte nicht gespeichert werden: {cause}" follows it in the chat; false is returned.
 */
export async function saveChatMessage(msg: UiMessage, sessionId: string): Promise<boolean> {
  try {
    await invoke('save_message', { message: toDbMessage(msg, sessionId) });
    if (msg.unsaved) setUnsaved(msg.id, undefined);
    return true;
  } catch (err) {
    console.warn('Fehler beim Speichern der Nachricht:', errorText(err));
    const cause = databaseFailureCause(err);
    setUnsaved(msg.id, { sessionId, cause });
    const notice: UiMessage = {
      id: newId(),
      role: 'system',
      content: `⚠️ Nachricht konnte nicht gespeichert werden: ${cause}`,
      timestamp: new Date(),
      localOnly: true,
      noticeFor: msg.id,
    };
    messages.update((list) => [...list, notice]);
    return false;
  }
}

/** A second try for a message marked as not saved: its current text into the session it belonged to. */
export async function retrySave(id: string): Promise<boolean> {
  const msg = get(messages).find((m) => m.id === id);
  if (!msg?.unsaved) return false;
  const { sessionId } = msg.unsaved;
  try {
    await invoke('save_message', { message: toDbMessage(msg, sessionId) });
    setUnsaved(id, undefined);
    console.log('💾 Nachricht gespeichert:', msg.role);
    return true;
  } catch (err) {
    console.warn('Fehler beim Speichern der Nachricht:', errorText(err));
    setUnsaved(id, { sessionId, cause: databaseFailureCause(err) });
    return false;
  }
}
