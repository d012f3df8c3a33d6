// The start-up of every window (run when the root layout mounts), each step awaited before the
// next, and the stop action of the stop button and the Escape key.

import { get } from 'svelte/store';
import { invoke } from '$lib/bridge';
import { agentMode, currentModel, currentSessionId, isProcessing, setStatsFromSession } from '$lib/stores';
import { loadSessionMessages } from '$lib/stores/message_pages';
import { initEventListeners, joinRunningTurn } from '$lib/stores/wiring';
import { ESCAPE_LAYER_ATTRIBUTE } from '../components/layers';

/** Runs the start-up; resolves with the version text of the badge ("dev" when unknown). */
export async function startWindow(): Promise<string> {
  try {
    await initEventListeners();
  } catch (err) {
    console.error('❌ Event-Listener konnten nicht registriert werden:', (err as Error).message);
  }

  let version = 'dev';
  try {
    version = await invoke('get_current_version');
  } catch (err) {
    console.warn('App-Version konnte nicht geladen werden:', (err as Error).message);
  }

  try {
    const model = await invoke('get_current_model');
    if (model) currentModel.set(model);
  } catch (err) {
    console.warn('Modell konnte nicht geladen werden:', (err as Error).message);
  }

  try {
    const mode = await invoke('get_agent_mode');
    if (mode) agentMode.set(mode);
  } catch (err) {
    console.warn('Agent-Modus konnte nicht geladen werden:', (err as Error).message);
  }

  try {
    const sticky = await invoke('init_sticky_context');
    if (sticky?.loaded) console.log(`📌 Sticky Context geladen: ${sticky.entries} Einträge, ~${sticky.estimated_tokens} Token`);
  } catch (err) {
    console.warn('Sticky Context konnte nicht geladen werden:', (err as Error).message);
  }

  try {
    const session = await invoke('get_active_session');
    if (session) {
      // The sidebar and the detached chat page open the active session too, and load its messages
      // themselves; whoever comes second leaves them be. Loading them again would send a long
      // session across the bridge twice and rebuild the shown list a second time.
      const opened = get(currentSessionId) === session.id;
      console.log('📂 Lade aktive Session:', session.title);
      currentSessionId.set(session.id);
      setStatsFromSession(session);
      if (!opened) {
        const count = await loadSessionMessages(session.id, { keepWhenEmpty: true });
        if (count > 0) console.log(`💬 ${count} Nachrichten geladen`);
      }
    }
  } catch (err) {
    console.warn('Aktive Session konnte nicht geladen werden:', (err as Error).message);
  }

  // A window opened while a turn runs takes over its state, so the rest of the answer lands here.
  await joinRunningTurn();

  return version;
}

/** Stops every agent; the turn state is reset by the `agents-stopped` event that follows. */
export async function stopAction(): Promise<void> {
  try {
    await invoke('stop_all_agents');
  } catch (err) {
    console.warn('Fehler beim Stoppen:', (err as Error).message);
  }
  isProcessing.set(false);
}

/** Whether an Escape key press reaching the window should stop the agents. */
export function escapeStops(event: KeyboardEvent, processing: boolean, doc: Document = document): boolean {
  if (event.key !== 'Escape' || !processing) return false;
  if (event.defaultPrevented) return false;
  return doc.querySelector(`[${ESCAPE_LAYER_ATTRIBUTE}]`) === null;
}
