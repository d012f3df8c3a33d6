// One spoken question as a chat turn of this window: a session when none is open (as the chat's
// first send makes one), the question shown and stored as a user message, this window claimed as
// the turn's writer, and the answer that came after the question once the agent stopped.

import { get } from 'svelte/store';
import { invoke, once } from '$lib/bridge';
import { addMessage, currentSessionId, isProcessing, messages } from '$lib/stores';
import { saveChatMessage } from '$lib/stores/message_saving';
import { beginOwnedTurn, cancelOwnedTurn } from '$lib/stores/writer';
import { startSession } from '../../chat-panel/session';
import { ANSWER_TIMEOUT_MS, answerAfter } from './voice_texts';

/**
 * Sends a transcript and resolves with the answer to it, or null when none came within the answer
 * time-out (or `abort` fired). Throws when no session could be made or the send failed.
 */
export async function askAgent(transcript: string, abort?: AbortSignal): Promise<string | null> {
  if (!get(currentSessionId)) await startSession();
  const question = addMessage('user', transcript);
  const sessionId = get(currentSessionId);
  if (sessionId) await saveChatMessage(question, sessionId);

  let stopped: () => void = () => {};
  const allStopped = new Promise<void>((resolve) => (stopped = resolve));
  const unlisten = await once('all-stopped', () => stopped());
  isProcessing.set(true);
  await beginOwnedTurn();
  try {
    await invoke('send_message', { message: transcript });
  } catch (err) {
    unlisten();
    isProcessing.set(false);
    await cancelOwnedTurn();
    throw err;
  }

  let timer: ReturnType<typeof setTimeout> | undefined;
  const ended = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, ANSWER_TIMEOUT_MS);
    abort?.addEventListener('abort', () => resolve(), { once: true });
  });
  await Promise.race([allStopped, ended]);
  clearTimeout(timer);
  unlisten();
  return answerAfter(get(messages), question.id);
}
