// The sidebar's sessions and projects: loading, refreshing with the project filter, creating,
// opening and deleting sessions, and saving, switching and deleting projects. The session shown in
// the chat is always the backend's active one too (so a turn is billed where it is stored), and
// none of this runs while a turn is in progress.

import { get, writable } from 'svelte/store';
import { invoke, pickDirectory } from '$lib/bridge';
import type { Project, Session } from '$lib/bridge';
import { currentSessionId, isProcessing, newId, resetTurnState, setStatsFromSession } from '$lib/stores';
import { loadSessionMessages } from '$lib/stores/message_pages';
import { whenTurnSettled } from '$lib/stores/wiring';
import { createdSessionId, currentProject } from '../chat-panel/session';
import { germanDate } from '$lib/view/format';

export const sessions = writable<Session[]>([]);
export const selectedSessionId = writable<string | null>(null);
export const loadingSessions = writable(true);
export const projects = writable<Project[]>([]);

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Session and project controls wait while a turn runs: the turn would be split between sessions. */
function turnRunning(): boolean {
  if (!get(isProcessing)) return false;
  console.log('⏳ Während eines laufenden Turns gesperrt');
  return true;
}

async function loadMessages(sessionId: string): Promise<void> {
  try {
    const count = await loadSessionMessages(sessionId);
    console.log(`📨 ${count} Nachrichten geladen`);
  } catch (err) {
    console.warn('Fehler beim Laden der Nachrichten:', errorText(err));
  }
}

export async function loadProjects(): Promise<void> {
  try {
    const list = await invoke('list_projects');
    projects.set(list);
    console.log(`📁 ${list.length} Projekte geladen`);
  } catch (err) {
    console.warn('Fehler beim Laden der Projekte:', errorText(err));
  }
}

export async function refreshSessions(): Promise<void> {
  try {
    const dir = get(currentProject)?.working_dir ?? null;
    const list = await invoke('list_sessions', { limit: 50, workingDir: dir });
    sessions.set(list);
    const active = await invoke('get_active_session');
    const current = get(currentSessionId);
    let chosen: Session | null = null;
    // The session the chat just created stays selected.
    if (current && current === get(createdSessionId)) chosen = list.find((s) => s.id === current) ?? null;
    if (!chosen && active && (!dir || active.working_dir === dir)) chosen = active;
    if (!chosen) chosen = list[0] ?? null;
    selectedSessionId.set(chosen?.id ?? null);
    if (!chosen) {
      currentSessionId.set(null);
      setStatsFromSession(null);
      return;
    }
    if (active?.id !== chosen.id) await invoke('resume_session', { id: chosen.id });
    if (current !== chosen.id) {
      currentSessionId.set(chosen.id);
      setStatsFromSession(chosen);
      await loadMessages(chosen.id);
    }
  } catch (err) {
    console.warn('Fehler beim Laden der Sessions:', errorText(err));
  } finally {
    loadingSessions.set(false);
  }
}

/** Reloads only the rows of the list (new counts, times and costs); selection and session stay. */
export async function refreshSessionRows(): Promise<void> {
  try {
    sessions.set(await invoke('list_sessions', { limit: 50, workingDir: get(currentProject)?.working_dir ?? null }));
  } catch (err) {
    console.warn('Fehler beim Laden der Sessions:', errorText(err));
  }
}

export async function createSession(typedTitle: string): Promise<boolean> {
  if (turnRunning()) return false;
  const title = typedTitle.trim() || `Session ${germanDate(new Date())}`;
  try {
    const session = await invoke('create_session', { title, workingDir: get(currentProject)?.working_dir ?? null });
    selectedSessionId.set(session.id);
    createdSessionId.set(session.id);
    currentSessionId.set(session.id);
    setStatsFromSession(null);
    resetTurnState();
    await refreshSessions();
    return true;
  } catch (err) {
    console.warn('Fehler:', errorText(err));
    return false;
  }
}

/** Stores the project's directory and name for file mentions and session hints. */
async function rememberProject(project: Project): Promise<void> {
  try {
    await invoke('set_setting', { key: 'working_dir', value: project.working_dir });
    await invoke('set_setting', { key: 'current_project_name', value: project.name });
  } catch (err) {
    console.warn('Projekt-Einstellungen konnten nicht gespeichert werden:', errorText(err));
  }
}

export async function openSession(id: string): Promise<void> {
  if (id === get(selectedSessionId) || turnRunning()) return;
  try {
    const session = await invoke('resume_session', { id });
    selectedSessionId.set(session.id);
    currentSessionId.set(session.id);
    setStatsFromSession(session);
    resetTurnState();
    const project = session.working_dir ? get(projects).find((p) => p.working_dir === session.working_dir) : undefined;
    if (project && project.id !== get(currentProject)?.id) {
      const switched = await invoke('switch_project', { projectId: project.id });
      currentProject.set(switched);
      await rememberProject(switched);
      console.log('📂 Projekt mitwechselt: ' + switched.name);
    }
    await loadMessages(session.id);
  } catch (err) {
    console.warn('Fehler:', errorText(err));
  }
}

/**
 * The chat came back from its own window: messages sent there are not in this window's list, so
 * the shown session is read again. During a turn its answer is not stored yet: the session is read
 * once the turn has ended and this window's writes of it are done.
 */
export async function reloadShownSession(): Promise<void> {
  const id = get(currentSessionId);
  if (!id) return;
  if (get(isProcessing)) await whenTurnSettled();
  if (get(currentSessionId) !== id) return;
  await loadMessages(id);
}

export async function deleteSession(id: string): Promise<void> {
  if (turnRunning()) return;
  try {
    await invoke('delete_session', { id });
    if (id === get(selectedSessionId)) {
      selectedSessionId.set(null);
      currentSessionId.set(null);
      resetTurnState();
    }
    await refreshSessions();
  } catch (err) {
    console.warn('Fehler:', errorText(err));
  }
}

export async function switchProject(projectId: string): Promise<boolean> {
  if (turnRunning()) return false;
  try {
    const project = await invoke('switch_project', { projectId });
    currentProject.set(project);
    await rememberProject(project);
    console.log(`📂 Projekt gewechselt: ${project.name} → ${project.working_dir}`);
    await refreshSessions();
    return true;
  } catch (err) {
    console.warn('Fehler beim Projektwechsel:', errorText(err));
    return false;
  }
}

export async function createProject(name: string, dir: string): Promise<boolean> {
  const n = name.trim();
  const d = dir.trim();
  if (!n || !d || turnRunning()) return false;
  const now = new Date().toISOString();
  const project: Project = {
    id: newId(),
    name: n,
    working_dir: d,
    claude_md_path: null,
    description: null,
    last_used: now,
    created_at: now,
    session_count: 0,
  };
  try {
    await invoke('save_project', { project });
  } catch (err) {
    console.warn('Fehler beim Erstellen des Projekts:', errorText(err));
    return false;
  }
  await loadProjects();
  await switchProject(project.id);
  return true;
}

export async function deleteProject(id: string): Promise<void> {
  if (turnRunning()) return;
  try {
    await invoke('delete_project', { id });
    if (get(currentProject)?.id === id) currentProject.set(null);
    await loadProjects();
  } catch (err) {
    console.warn('Fehler beim Löschen des Projekts:', errorText(err));
  }
}

/** The directory picker of the new-project form: the chosen path, and its last segment as a name. */
export async function chooseDirectory(): Promise<{ dir: string; name: string } | null> {
  try {
    const dir = await pickDirectory({ title: 'Projektverzeichnis wählen', defaultPath: '/mnt' });
    if (!dir) return null;
    const trimmed = dir.replace(/\/+$/, '');
    return { dir, name: trimmed.slice(trimmed.lastIndexOf('/') + 1) };
  } catch (err) {
    console.warn('Fehler beim Verzeichnis-Dialog:', errorText(err));
    return null;
  }
}

/** For tests and a fresh page: nothing loaded, no project. */
export function resetSidebarState(): void {
  sessions.set([]);
  selectedSessionId.set(null);
  loadingSessions.set(true);
  projects.set([]);
  currentProject.set(null);
  createdSessionId.set(null);
}
