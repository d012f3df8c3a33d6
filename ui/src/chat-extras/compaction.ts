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

export function shouldOfferCompaction(estimate: number, alreadyOffered: boolean, turnRunning: boolean): boolean {
  return !alreadyOffered && !turnRunning && estimate > COMPACTION_THRESHOLD;
}

/** The dialog's figures: thousands now, and after keeping the newest messages. */
export function compactionFigures(estimate: number, messageCount: number): { nowK: string; afterK: number } {
  const after = messageCount > 0 ? (estimate * COMPACTION_KEEP) / messageCount / 1000 : 0;
  return { nowK: (estimate / 1000).toFixed(0), afterK: Math.ceil(after) };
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
