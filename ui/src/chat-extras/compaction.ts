// The compaction offer: the token estimate of a conversation, when to offer folding it, the
// dialog's figures, and the fold itself (archive the critical context, then compact the session).
import { invoke } from '$lib/bridge';

export const COMPACTION_THRESHOLD = 40000;
export const COMPACTION_KEEP = 30;

export interface ConversationMessage {
  role: string;
  content: string;
}

/** Rough token count: a quarter of the characters of each message, rounded up. */
export function estimateTokens(messages: readonly ConversationMessage[]): number {
  let sum = 0;
  for (const m of messages) sum += Math.ceil(m.content.length / 4);
  return sum;
}

/** Offered only where folding keeps fewer messages than there are: with no more than kept, nothing folds. */
export function shouldOfferCompaction(estimate: number, alreadyOffered: boolean, turnRunning: boolean, messageCount: number): boolean {
  return !alreadyOffered && !turnRunning && messageCount > COMPACTION_KEEP && estimate > COMPACTION_THRESHOLD;
}

/** The dialog's figures: thousands now, and after keeping the newest messages (never more than now). */
export function compactionFigures(estimate: number, messageCount: number): { nowK: string; afterK: number } {
  const kept = Math.min(COMPACTION_KEEP, messageCount);
  const after = messageCount > 0 ? (estimate * kept) / messageCount / 1000 : 0;
  return { nowK: (estimate / 1000).toFixed(0), afterK: Math.min(Math.ceil(after), Math.round(estimate / 1000)) };
}

// The chat panel moves between windows (detached, reattached): each move is a new panel, so the
// offer made for a session is remembered where every window reads it.
export const OFFERED_SETTING = 'compaction_offered_session';

/** Whether the offer for `sessionId` was made already, in this window or another. */
export async function offerMadeFor(sessionId: string): Promise<boolean> {
  try {
    return (await invoke('get_setting', { key: OFFERED_SETTING })) === sessionId;
  } catch (err) {
    console.warn('Compacting-Angebot: Einstellung nicht lesbar:', (err as Error).message);
    return false;
  }
}

/** Another session was opened in the chat: the next one opened gets its offer afresh. */
export function forgetOffer(): Promise<void> {
  return rememberOffer('');
}

/** Notes that the offer for `sessionId` was made. */
export async function rememberOffer(sessionId: string): Promise<void> {
  try {
    await invoke('set_setting', { key: OFFERED_SETTING, value: sessionId });
  } catch (err) {
    console.warn('Compacting-Angebot: Einstellung nicht gespeichert:', (err as Error).message);
  }
}

/**
 * Archives the decisions and open points, then folds all but the newest messages into a summary.
 * The system notes go through `note`; the shown list stays as it is.
 */
export async function compactConversation(
  sessionId: string,
  messages: readonly ConversationMessage[],
  note: (text: string) => void,
): Promise<void> {
  let archived = false;
  try {
    const messagesJson = JSON.stringify(messages.map((m) => ({ role: m.role, content: m.content })));
    const extracted = await invoke('extract_context_before_compacting', { sessionId, messagesJson });
    console.log('📦 Kontext extrahiert vor Compacting:', extracted);
    archived = true;
  } catch (err) {
    console.warn('Context-Extraction fehlgeschlagen (nicht kritisch):', (err as Error).message);
  }
  try {
    const folded = await invoke('compact_session', { sessionId, keepLast: COMPACTION_KEEP });
    if (folded > 0) {
      // Only claim the archive when the extraction really wrote it.
      const tail = archived ? ' Kritischer Kontext wurde archiviert.' : '';
      note(
        `📦 Compacting: ${folded} ältere Nachrichten wurden zusammengefasst. Die letzten ${COMPACTION_KEEP} bleiben erhalten.${tail}`,
      );
    }
  } catch (err) {
    console.error('Compacting fehlgeschlagen:', (err as Error).message);
    note(`⚠️ Compacting fehlgeschlagen: ${(err as Error).message}`);
  }
}
