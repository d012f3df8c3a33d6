// The main page: the session list with the project filter and the backend's active session, project
// switching and its settings, controls locked during a turn, the texts of the list, and the drawer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { Project, Session } from '$lib/bridge';
import { chatDetached, currentSessionId, isProcessing, messages, resetTurnState, sessionStats } from '$lib/stores';
import { resetWriter } from '$lib/stores/writer';
import MainPage from '../src/pages/MainPage.svelte';
import { currentProject, createdSessionId, startSession } from '../src/chat-panel/session';
import { relativeTime, sessionCost, shortPath } from '../src/chat-panel/text';
import {
  createProject,
  createSession,
  deleteSession,
  openSession,
  projects,
  refreshSessions,
  resetSidebarState,
  selectedSessionId,
  sessions,
  switchProject,
} from '../src/main-page/sessions';
import { sectionOfTab } from '../src/main-page/drawer';

let shell: FakeVelmora;

const row = (id: string, over: Partial<Session> = {}): Session => ({
  id, title: `Titel ${id}`, message_count: 2, token_input: 10, token_output: 20, cost_usd: 0.5, created_at: '', updated_at: new Date().toISOString(), working_dir: null, ...over,
});
const proj = (id: string, dir: string): Project => ({
  id, name: `Projekt ${id}`, working_dir: dir, claude_md_path: null, description: null, last_used: '', created_at: '', session_count: 1,
});

let stored: Session[];
let active: string | null;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  stored = [row('a', { working_dir: '/p/one' }), row('b', { working_dir: '/p/two' }), row('c')];
  active = null;
  shell
    .reply('list_sessions', (a) => stored.filter((s) => !a.workingDir || s.working_dir === a.workingDir))
    .reply('get_active_session', () => stored.find((s) => s.id === active) ?? null)
    .reply('resume_session', (a) => {
      active = a.id;
      return stored.find((s) => s.id === a.id)!;
    })
    .reply('create_session', (a) => {
      const s = row('n', { title: a.title, working_dir: a.workingDir ?? null, message_count: 0, cost_usd: 0 });
      stored = [s, ...stored];
      active = s.id;
      return s;
    })
    .reply('delete_session', (a) => {
      stored = stored.filter((s) => s.id !== a.id);
      if (active === a.id) active = null;
      return null;
    })
    .reply('load_messages', (a) => [
      { id: `m-${a.sessionId}`, session_id: a.sessionId, role: 'user', content: `aus ${a.sessionId}`, model: null, agent_id: null, timestamp: '2026-04-27T10:00:00Z' },
    ])
    .reply('list_projects', [proj('one', '/p/one'), proj('two', '/p/two')])
    .reply('switch_project', (a) => proj(a.projectId, `/p/${a.projectId}`))
    .reply('save_project', null)
    .reply('set_setting', null)
    .reply('save_message', null);
  resetWriter(true);
  resetTurnState();
  resetSidebarState();
  currentSessionId.set(null);
  chatDetached.set(false);
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

describe('refreshing the sessions', () => {
  it('selects the active session, and makes the first listed one active when the active one is filtered out', async () => {
    active = 'b';
    await refreshSessions();
    expect([get(selectedSessionId), get(currentSessionId)]).toEqual(['b', 'b']);
    expect(shell.callsOf('resume_session')).toEqual([]);
    expect(get(messages).map((m) => m.content)).toEqual(['aus b']);
    expect(get(sessionStats)).toEqual({ totalTokensIn: 10, totalTokensOut: 20, totalCost: 0.5, messageCount: 2 });

    currentProject.set(proj('one', '/p/one'));
    await refreshSessions();
    expect(shell.callsOf('list_sessions').at(-1)).toEqual({ limit: 50, workingDir: '/p/one' });
    expect(get(selectedSessionId)).toBe('a');
    // The turn is billed and stored to the same session.
    expect(shell.callsOf('resume_session')).toEqual([{ id: 'a' }]);
    expect(active).toBe('a');
  });

  it('keeps the session a chat just created in the project, without reloading its messages', async () => {
    currentProject.set(proj('one', '/p/one'));
    await startSession();
    messages.set([{ id: 'u', role: 'user', content: 'erste Nachricht', timestamp: new Date() }]);
    await refreshSessions();
    expect(shell.callsOf('create_session')[0].workingDir).toBe('/p/one');
    expect(get(sessions).map((s) => s.id)).toEqual(['n', 'a']);
    expect(get(selectedSessionId)).toBe('n');
    expect(shell.callsOf('load_message_page')).toEqual([]);
    expect(get(messages).map((m) => m.content)).toEqual(['erste Nachricht']);
  });

  it('with no sessions nothing is selected and the statistics are zero', async () => {
    stored = [];
    await refreshSessions();
    expect([get(selectedSessionId), get(currentSessionId)]).toEqual([null, null]);
    expect(get(sessionStats).messageCount).toBe(0);
  });
});

describe('sessions and projects', () => {
  it('opening a session of another project switches the project and stores its directory and name', async () => {
    await refreshSessions();
    projects.set([proj('one', '/p/one'), proj('two', '/p/two')]);
    await openSession('b');
    expect(shell.callsOf('switch_project')).toEqual([{ projectId: 'two' }]);
    expect(get(currentProject)?.id).toBe('two');
    expect(shell.callsOf('set_setting')).toEqual([
      { key: 'working_dir', value: '/p/two' },
      { key: 'current_project_name', value: 'Projekt two' },
    ]);
    expect(get(messages).map((m) => m.content)).toEqual(['aus b']);

    // A click on the selected session does nothing.
    const calls = shell.calls.length;
    await openSession('b');
    expect(shell.calls.length).toBe(calls);
  });

  it('a new project is saved, listed and switched to; its directory becomes the setting', async () => {
    expect(await createProject('  Neu ', ' /p/neu ')).toBe(true);
    const saved = shell.callsOf('save_project')[0].project;
    expect(saved).toMatchObject({ name: 'Neu', working_dir: '/p/neu', claude_md_path: null, description: null, session_count: 0 });
    expect(shell.callsOf('switch_project')).toEqual([{ projectId: saved.id }]);
    expect(shell.callsOf('set_setting').map((a) => a.key)).toEqual(['working_dir', 'current_project_name']);
    expect(await createProject('Leer', '  ')).toBe(false);
  });

  it('while a turn runs, switching, creating and deleting sessions and switching projects do nothing', async () => {
    active = 'a';
    await refreshSessions();
    const before = shell.calls.length;
    isProcessing.set(true);
    await openSession('b');
    await deleteSession('a');
    expect(await switchProject('two')).toBe(false);
    expect(await createSession('x')).toBe(false);
    expect(shell.calls.length).toBe(before);
    expect(get(currentSessionId)).toBe('a');
  });

  it('deleting the selected session clears the chat and selects the next', async () => {
    active = 'a';
    await refreshSessions();
    await deleteSession('a');
    expect(get(selectedSessionId)).toBe('b');
    expect(get(messages).map((m) => m.content)).toEqual(['aus b']);
    expect(active).toBe('b');
  });
});

describe('texts of the session list', () => {
  const now = new Date('2026-12-14T12:00:00');
  it.each([
    [new Date(now.getTime() - 30_000), 'gerade eben'],
    [new Date(now.getTime() - 5 * 60_000), 'vor 5 Min'],
    [new Date(now.getTime() - 90 * 60_000), 'vor 1 Std'],
    [new Date(now.getTime() - 30 * 3600_000), 'gestern'],
    [new Date('2026-12-01T12:00:00'), '01.12.'],
  ])('%s → %s', (then, text) => {
    expect(relativeTime(then.toISOString(), now)).toBe(text);
  });

  it.each([
    [0, ''],
    [0.005, '0.5¢'],
    [1.234, '1,23$'],
  ])('cost %f → %j', (cost, text) => {
    expect(sessionCost(cost)).toBe(text);
  });

  it.each([
    ['/a/b', '/a/b'],
    ['/a/b/c', '.../c'],
    ['/home/u/projekte/app', '.../app'],
    ['rel/x', 'rel/x'],
  ])('path %s → %s', (path, text) => {
    expect(shortPath(path)).toBe(text);
  });
});

describe('the page', () => {
  it('shows the sessions, opens a row on click and the drawer from the rail; Escape and the rail close it', async () => {
    active = 'a';
    shell.reply('load_memory', { total: 0, sticky: 0, by_category: {} });
    render(MainPage);
    await waitFor(() => expect(screen.getAllByTestId('session-row')).toHaveLength(3));
    expect(screen.getAllByTestId('session-row')[0].textContent).toContain('🟢');
    expect(screen.getByText('Kein Projekt')).toBeTruthy();

    await fireEvent.click(screen.getAllByTestId('session-row')[1]);
    await waitFor(() => expect(get(currentSessionId)).toBe('b'));

    const rail = screen.getByRole('navigation', { name: 'Werkzeug-Navigation' });
    const memory = rail.querySelector('[data-section="memory"]')!;
    await fireEvent.click(memory);
    const drawer = screen.getByTestId('drawer');
    expect(drawer.getAttribute('aria-label')).toBe('Speicher');
    expect([...drawer.querySelectorAll('[role="tab"]')].map((t) => t.textContent!.trim())).toEqual(['Gedächtnis', 'Wissensbasis', 'Kontext']);
    // The panel's code loads on its first showing, slowly on a busy machine.
    await waitFor(() => expect(screen.getByTestId('drawer-content').querySelector('[data-testid="memory-panel"]')).not.toBeNull(), {
      timeout: 10_000,
    });
    expect(memory.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(memory);
    expect(screen.queryByTestId('drawer')).toBeNull();

    await fireEvent.click(rail.querySelector('[data-section="tools"]')!);
    await fireEvent.click(screen.getByRole('tab', { name: 'Hooks' }));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('drawer')).toBeNull();
    await fireEvent.click(rail.querySelector('[data-section="tools"]')!);
    expect(screen.getByRole('tab', { name: 'Hooks' }).getAttribute('aria-selected')).toBe('true');
  });

  it('navigate-tab opens the section of the tab on its remembered tab; the chat-window events swap the centre', async () => {
    render(MainPage);
    await waitFor(() => expect(shell.listenerCount('navigate-tab')).toBe(1));
    shell.fire('navigate-tab', { panel: 'x', tab: 'unbekannt' });
    expect(screen.queryByTestId('drawer')).toBeNull();
    shell.fire('navigate-tab', { panel: 'middle', tab: 'monitor' });
    await waitFor(() => expect(screen.getByTestId('drawer').getAttribute('aria-label')).toBe('Aktivität'));
    expect(screen.getByRole('tab', { name: 'Live' }).getAttribute('aria-selected')).toBe('true');

    shell.fire('chat-detached', null);
    await screen.findByText('Chat ist in einem eigenen Fenster.');
    expect(screen.queryByTestId('chat-panel')).toBeNull();
    shell.fire('chat-reattached', null);
    await screen.findByTestId('chat-panel');
  });

  it('a reattached chat reads the shown session again; mid-turn once the turn has ended', async () => {
    active = 'a';
    render(MainPage);
    await waitFor(() => expect(get(messages).map((m) => m.content)).toEqual(['aus a']));
    const loads = () => shell.callsOf('load_message_page').length;
    const before = loads();

    messages.set([]); // what the detached window sent never reached this window's list
    isProcessing.set(true);
    shell.fire('chat-reattached', null);
    await screen.findByTestId('chat-panel');
    // The answer is not stored yet: nothing is read while the turn runs ...
    await new Promise((r) => setTimeout(r, 50));
    expect(loads()).toBe(before);
    // ... and the list is read once it has ended, so the question sent from the other window shows.
    isProcessing.set(false);
    await waitFor(() => expect(get(messages).map((m) => m.content)).toEqual(['aus a']));
    expect(loads()).toBe(before + 1);

    messages.set([]);
    shell.fire('chat-reattached', null);
    await waitFor(() => expect(get(messages).map((m) => m.content)).toEqual(['aus a']));
    expect(loads()).toBe(before + 2);
  });

  it('a session created by the chat refreshes the list and stays selected', async () => {
    render(MainPage);
    await waitFor(() => expect(shell.listenerCount('session-created')).toBe(1));
    currentProject.set(proj('one', '/p/one'));
    await startSession();
    await waitFor(() => expect(get(selectedSessionId)).toBe('n'));
    expect(get(createdSessionId)).toBe('n');
    expect(screen.getAllByTestId('session-row').map((r) => r.dataset.id)).toEqual(['n', 'a']);
  });
});

describe('after a turn', () => {
  it('the rows show the statistics once update_session_stats has stored them', async () => {
    const { initEventListeners, removeEventListeners } = await import('$lib/stores/wiring');
    active = 'a';
    shell
      .reply('load_monitor_events', [])
      .reply('save_monitor_event', null)
      .reply('set_claude_session_id', null)
      .reply('update_session_stats', (a) => {
        stored = stored.map((s) => (s.id === a.sessionId ? { ...s, message_count: a.messageCount, cost_usd: a.costUsd } : s));
        return null;
      });
    render(MainPage);
    await waitFor(() => expect(get(currentSessionId)).toBe('a'));
    await initEventListeners();
    try {
      const rowA = () => screen.getAllByTestId('session-row').find((r) => r.dataset.id === 'a')!;
      expect(rowA().textContent).toContain('2 Nachrichten');
      shell.fire('agent-started', { id: 'agent-1', type: 'Main' });
      shell.fire('claude-text', { text: 'Antwort' });
      shell.fire('claude-result', { cost: 0.25, tokens: { input: 100, output: 5 } });
      await waitFor(() => expect(rowA().textContent).toContain('3 Nachrichten'));
      expect(get(currentSessionId)).toBe('a');
    } finally {
      removeEventListeners();
    }
  });
});

describe('sectionOfTab', () => {
  it.each([
    ['activity', 'activity'], ['perf', 'activity'], ['knowledge', 'memory'], ['context', 'memory'],
    ['programs', 'tools'], ['guards', 'tools'], ['audit', 'settings'], ['settings', 'settings'], ['Monitor', null],
  ])('%s → %s', (tab, section) => {
    expect(sectionOfTab(tab)).toBe(section);
  });
});
