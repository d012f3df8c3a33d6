// The unsent text of the chat input moves with the chat: every window that can show the chat holds
// the same draft. A change is told to the other windows (`chat-draft`), and a window that starts
// asks for the draft there is (`chat-draft-request`). Without this, detaching lost the draft, and
// bringing the chat back showed whatever the main window's input held before, ready to be sent.

import { get } from 'svelte/store';
import { emit, listenAll } from '$lib/bridge';
import { currentInput, newId } from '$lib/stores';

/** Sets up the draft exchange of this window; gives the function that ends it. */
export function installDraftSync(): () => void {
  const windowId = newId();
  let synced = get(currentInput); // the draft as the other windows know it
  let sending = false;
  let ended = false;

  // One message in flight at a time; what changed meanwhile goes with the next, so typing a long
  // draft never queues a message per key.
  async function send(): Promise<void> {
    if (sending) return;
    sending = true;
    try {
      while (!ended && get(currentInput) !== synced) {
        const text = get(currentInput);
        synced = text;
        await emit('chat-draft', { windowId, text }).catch((err: Error) =>
          console.warn('Entwurf konnte nicht weitergegeben werden:', err.message),
        );
      }
    } finally {
      sending = false;
    }
  }

  function take(text: string): void {
    synced = text;
    currentInput.set(text);
  }

  const unsubscribe = currentInput.subscribe((text) => {
    if (text !== synced) void send();
  });

  const listening = listenAll({
    'chat-draft': (e) => {
      const p = e.payload;
      if (p && p.windowId !== windowId && typeof p.text === 'string') take(p.text);
    },
    'chat-draft-request': (e) => {
      const text = get(currentInput);
      if (e.payload?.windowId !== windowId && text !== '') void emit('chat-draft', { windowId, text }).catch(() => {});
    },
  });
  void (async () => {
    if (!(await listening.ready)) return;
    try {
      await emit('chat-draft-request', { windowId });
    } catch (err) {
      console.warn('Entwurf konnte nicht erfragt werden:', (err as Error).message);
    }
  })();

  return () => {
    ended = true;
    unsubscribe();
    listening();
  };
}
