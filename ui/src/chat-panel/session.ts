// The session a chat starts on its own (first send, quick action "Neue Session") and the project
// chosen in the sidebar, shared by the chat panel and the main page: a new session belongs to the
// current project's directory, so the sidebar's project filter keeps showing it.

import { writable, get } from 'svelte/store';
import { emit, invoke } from '$lib/bridge';
import type { Project, Session } from '$lib/bridge';
import { currentSessionId, resetTurnState, setStatsFromSession } from '$lib/stores';
import { autoSessionTitle } from './text';

/** The sidebar's current project, or null (none after every start of the page). */
export const currentProject = writable<Project | null>(null);

/** The session this window's chat just created, kept selected by the sidebar's next refresh. */
export const createdSessionId = writable<string | null>(null);

/**
 * Creates a session in the current project's directory and makes it current with zero statistics;
 * `session-created` then reaches every window. `reset` empties the turn state first (quick action).
 * Throws the backend's error.
 */
export async function startSession(options: { reset?: boolean; title?: string } = {}): Promise<Session> {
  const title = options.title ?? autoSessionTitle();
  const session = await invoke('create_session', { title, workingDir: get(currentProject)?.working_dir ?? null });
  if (options.reset) resetTurnState();
  createdSessionId.set(session.id);
  currentSessionId.set(session.id);
  setStatsFromSession(null);
  console.log('📂 Auto-Session erstellt:', title);
  try {
    await emit('session-created', { id: session.id });
  } catch (err) {
    console.warn('session-created konnte nicht gesendet werden:', (err as Error).message);
  }
  return session;
}
