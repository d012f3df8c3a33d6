// What the chat panel does with the stores and the backend: sending (session on the first send,
// mentions expanded, the typed text stored), editing and regenerating, storing messages added
// later, the clipboard note and the quick actions it hosts.

import { get } from 'svelte/store';
import { emit, invoke } from '$lib/bridge';
import { addMessage, currentInput, currentSessionId, isProcessing, messages, newId } from '$lib/stores';
import { saveChatMessage } from '$lib/stores/message_saving';
import type { UiMessage } from '$lib/stores';
import { beginOwnedTurn, cancelOwnedTurn } from '$lib/stores/writer';
import { expandFileMentions } from './mentions';
import type { QuickAction } from './quickActions';
import { startSession } from './session';

/** Ids the panel stored itself, so the watcher of later messages does not store them again. */
const storedByPanel = new Set<string>();

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

async function saveMessage(msg: UiMessage): Promise<void> {
  const sessionId = get(currentSessionId);
  if (!sessionId) return;
  await saveChatMessage(msg, sessionId);
}

/**
 * Hands a text to the agent as this window's turn; a failure ends the turn with a system note.
 * `called` runs once `send_message` is on its way.
 */
async function dispatch(text: string, failureLog: string, called?: () => void): Promise<boolean> {
  isProcessing.set(true);
  await beginOwnedTurn();
  try {
    const reply = invoke('send_message', { message: text });
    called?.();
    await reply;
    return true;
  } catch (err) {
    console.error(failureLog, errorText(err));
    addMessage('system', `Fehler: ${errorText(err)}`);
    isProcessing.set(false);
    await cancelOwnedTurn();
    return false;
  }
}

/** A send is between taking the input and calling `send_message`: further sends are ignored meanwhile. */
let sendInFlight = false;

/**
 * Sends the input (trimmed): creates a session when none is open, expands mentions, stores what was
 * typed. The input is taken at once, so a second Enter finds it empty; it comes back only when the
 * session cannot be created and nothing new was typed meanwhile.
 */
export async function sendMessage(raw: string = get(currentInput)): Promise<boolean> {
  const text = raw.trim();
  if (!text || sendInFlight) return false;
  sendInFlight = true;
  let released = false;
  const release = () => {
    if (!released) sendInFlight = false;
    released = true;
  };
  try {
    currentInput.set('');
    if (!get(currentSessionId)) {
      try {
        await startSession();
      } catch (err) {
        console.error('Session-Erstellung fehlgeschlagen:', errorText(err));
        addMessage('system', `Fehler: Konnte keine Session erstellen - ${errorText(err)}`);
        if (get(currentInput) === '') currentInput.set(raw);
        return false;
      }
    }
    const expanded = await expandFileMentions(text);
    const msg: UiMessage = { id: newId(), role: 'user', content: text, timestamp: new Date() };
    storedByPanel.add(msg.id);
    messages.update((list) => [...list, msg]);
    await saveMessage(msg);
    return await dispatch(expanded, 'Fehler beim Senden:', release);
  } finally {
    release();
  }
}

/** Confirms an edited user message: later messages leave the view, the message keeps its time stamp. */
export async function confirmEdit(id: string, raw: string): Promise<boolean> {
  const text = raw.trim();
  if (!text) return false;
  const list = get(messages);
  const i = list.findIndex((m) => m.id === id);
  if (i < 0) return false;
  const edited: UiMessage = { ...list[i], content: text };
  messages.set([...list.slice(0, i), edited]);
  await saveMessage(edited);
  return dispatch(text, 'Fehler beim Senden:');
}

/** Asks again for the last assistant message, with the user message before it. */
export async function regenerate(id: string): Promise<boolean> {
  if (get(isProcessing)) return false;
  const list = get(messages);
  const i = list.findIndex((m) => m.id === id);
  if (i < 0 || i !== list.length - 1 || list[i].role !== 'assistant') return false;
  let u = i - 1;
  while (u >= 0 && list[u].role !== 'user') u--;
  if (u < 0) {
    console.log('Keine User-Nachricht zum Regenerieren gefunden');
    return false;
  }
  messages.set(list.slice(0, i));
  return dispatch(list[u].content, 'Fehler beim Regenerieren:');
}

/**
 * Stores the messages added to the list since the last change (not blank, into the current
 * session). A replaced list (another session loaded) or a list that was empty stores nothing.
 */
export async function storeAddedMessages(previous: UiMessage[], next: UiMessage[]): Promise<void> {
  if (previous.length === 0 || next.length <= previous.length) return;
  if (next[0]?.id !== previous[0]?.id) return;
  for (const msg of next.slice(previous.length)) {
    if (storedByPanel.delete(msg.id)) continue;
    if (msg.localOnly || msg.content.trim() === '') continue;
    await saveMessage(msg);
  }
}

/** The system note for new clipboard content. */
export function clipboardNote(p: { content?: string; content_type?: string; suggestion?: string } | null): string {
  const content = p?.content ?? '';
  const shown = content.length > 200 ? `${content.slice(0, 200)}...` : content;
  return `📋 Clipboard (${p?.content_type ?? ''}): ${p?.suggestion ?? ''}\n\`\`\`\n${shown}\n\`\`\``;
}

/** The chat panel as host of the quick-action palette. */
export async function runQuickAction(action: QuickAction): Promise<void> {
  switch (action.id) {
    case 'new-session':
      if (get(isProcessing)) {
        console.log('Neue Session erst nach dem laufenden Turn');
        return;
      }
      try {
        await startSession({ reset: true });
      } catch (err) {
        console.error('Session-Erstellung fehlgeschlagen:', errorText(err));
        addMessage('system', `Fehler: Konnte keine Session erstellen - ${errorText(err)}`);
      }
      return;
    case 'voice-check':
      try {
        const reply = await invoke('check_voice_availability');
        addMessage('system', `🎤 Voice-Status: ${JSON.stringify(reply, null, 2)}`);
      } catch (err) {
        addMessage('system', `⚠️ Voice-Check fehlgeschlagen: ${errorText(err)}`);
      }
      return;
    case 'settings':
      await emit('navigate-tab', { panel: 'right', tab: 'settings' }).catch(() => {});
      return;
    case 'monitor':
      await emit('navigate-tab', { panel: 'middle', tab: 'monitor' }).catch(() => {});
      return;
  }
  if (action.command) {
    currentInput.set(action.command);
    await sendMessage(action.command);
  }
}
