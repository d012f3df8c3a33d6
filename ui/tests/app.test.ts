// The app shell: which page each window's path shows, the root layout's start-up, status bar,
// stop action and Escape rule.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import App from '../src/App.svelte';
import { routeOf, windowRoute, type Route } from '$lib/routes';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import {
  agentMode,
  contextUsage,
  currentModel,
  currentSessionId,
  isProcessing,
  messages,
  processingPhase,
  resetTurnState,
  sessionStats,
  zeroStats,
} from '$lib/stores';
import { resetWiringState } from '$lib/stores/wiring';
import { FIRST_PAGE } from '$lib/stores/message_pages';

let shell: FakeVelmora;

function replyStartup(over: Partial<Record<string, unknown>> = {}): void {
  shell
    .reply('load_monitor_events', [])
    .reply('get_current_version', '20260427-1558')
    .reply('get_current_model', 'claude-sonnet-4-5-20250929')
    .reply('get_agent_mode', 'experten')
    .reply('init_sticky_context', { loaded: true, entries: 2, estimated_tokens: 40 })
    .reply('get_active_session', null);
  for (const [name, value] of Object.entries(over)) shell.reply(name as 'get_active_session', value as null);
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  resetWiringState();
  resetTurnState();
  currentModel.set('');
  agentMode.set('solo');
  currentSessionId.set(null);
  sessionStats.set(zeroStats());
  contextUsage.set({ inputTokens: 0, outputTokens: 0, contextLimit: 200000 });
  processingPhase.set('idle');
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

describe('routeOf', () => {
  it.each<[string, Route]>([
    ['/', 'main'],
    ['/index.html', 'main'],
    ['/chat-window', 'chat-window'],
    ['/chat-window/', 'chat-window'],
    ['/presentation', 'presentation'],
    ['/Presentation', 'not-found'],
    ['/chat-window/extra', 'not-found'],
    ['/settings', 'not-found'],
  ])('%s shows %s', (path, route) => {
    expect(routeOf(path)).toBe(route);
  });
});

describe('windowRoute', () => {
  // The window's label decides, whatever URL its page reached; a window without one goes by its path.
  it.each<[string | undefined, string, Route]>([
    ['presentation', '/', 'presentation'],
    ['presentation', '/chat-window', 'presentation'],
    ['chat-detached', '/', 'chat-window'],
    ['main', '/presentation', 'main'],
    [undefined, '/presentation', 'presentation'],
    ['webdriver-1', '/', 'main'],
    ['__proto__', '/chat-window', 'chat-window'],
  ])('window %s at %s shows %s', (label, path, route) => {
    expect(windowRoute(label, path)).toBe(route);
  });
});

describe('App', () => {
  it('start-up runs its steps in order and loads the active session with its messages', async () => {
    replyStartup({
      get_active_session: {
        id: 's1', title: 'Arbeit', message_count: 4, token_input: 1234567, token_output: 9, cost_usd: 0.004,
        created_at: '', updated_at: '',
      },
    });
    shell.reply('load_messages', [
      { id: 'm1', session_id: 's1', role: 'user', content: 'Frage', model: null, agent_id: null, timestamp: '2026-04-27T10:00:00Z' },
      { id: 'm2', session_id: 's1', role: 'assistant', content: 'Antwort mit `code`', model: 'opus', agent_id: null, timestamp: '2026-04-27T10:00:05Z' },
    ]);
    render(App, { pathname: '/' });

    expect((await screen.findByTestId('version')).textContent).toBe('v20260427-1558');
    await waitFor(() => expect(get(messages)).toHaveLength(2));
    // Other parts of the page (sidebar, chat panel) call their own commands alongside.
    const startup = new Set(['load_monitor_events', 'get_current_version', 'get_current_model', 'get_agent_mode', 'init_sticky_context', 'get_active_session', 'load_message_page']);
    expect(shell.calls.map((c) => c.name).filter((n) => startup.has(n))).toEqual([
      'load_monitor_events', 'get_current_version', 'get_current_model', 'get_agent_mode',
      'init_sticky_context', 'get_active_session', 'load_message_page',
    ]);
    expect(shell.callsOf('load_message_page')).toEqual([{ sessionId: 's1', limit: FIRST_PAGE }]);
    expect(get(currentSessionId)).toBe('s1');
    expect(get(sessionStats)).toEqual({ totalTokensIn: 1234567, totalTokensOut: 9, totalCost: 0.004, messageCount: 4 });
    expect(screen.getByTestId('status-mode').textContent).toMatch(/sonnet-4-5\s*·\s*Experten/);
    expect(screen.getByTestId('status-cost').textContent).toBe('0.4 ¢');
    expect(await screen.findByText('code')).toBeTruthy();
  });

  it.each(['/', '/chat-window'])('%s loads the active session\'s messages once, though the start-up and the page both open it', async (pathname) => {
    const session = { id: 's1', title: 'Arbeit', message_count: 1, token_input: 0, token_output: 0, cost_usd: 0, created_at: '', updated_at: '' };
    replyStartup({ get_active_session: session });
    shell
      .reply('list_projects', [])
      .reply('list_sessions', [session])
      .reply('load_messages', [
        { id: 'm1', session_id: 's1', role: 'assistant', content: 'Lange Antwort', model: null, agent_id: null, timestamp: '2026-04-27T10:00:05Z' },
      ]);
    render(App, { pathname });

    expect(await screen.findByText('Lange Antwort', {}, { timeout: 15_000 })).toBeTruthy();
    await screen.findByText('v20260427-1558');
    await new Promise((r) => setTimeout(r, 50));
    expect(shell.callsOf('load_message_page')).toEqual([{ sessionId: 's1', limit: FIRST_PAGE }]);
    expect(get(currentSessionId)).toBe('s1');
  });

  it('failed start-up steps are logged, the badge shows "dev" and the rest still runs', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    replyStartup();
    shell.fail('get_current_version', 'Dispatcher weg').fail('get_current_model', 'kein Modell').fail('init_sticky_context', 'Bridge weg');
    render(App, { pathname: '/' });

    const badge = await screen.findByTestId('version');
    expect(badge.textContent).toBe('vdev');
    expect(badge.classList.contains('dev')).toBe(true);
    await waitFor(() => expect(shell.callsOf('get_active_session')).toHaveLength(1));
    expect(warn).toHaveBeenCalledWith('App-Version konnte nicht geladen werden:', 'Dispatcher weg');
    expect(warn).toHaveBeenCalledWith('Modell konnte nicht geladen werden:', 'kein Modell');
    expect(warn).toHaveBeenCalledWith('Sticky Context konnte nicht geladen werden:', 'Bridge weg');
    expect(get(agentMode)).toBe('experten');
  });

  it.each([
    // The page is a chunk of its own: its first import is compiled on the spot, slowly on a busy machine.
    ['/chat-window', () => screen.findByTitle('Zurück ins Hauptfenster', {}, { timeout: 15_000 })],
    ['/presentation', () => screen.findByRole('heading', { level: 1, name: 'Willkommen' }, { timeout: 15_000 })],
  ])('%s shows its page inside the layout', async (pathname, pagePart) => {
    replyStartup();
    render(App, { pathname });
    expect(await pagePart()).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Schulungsmodus' })).toBeTruthy();
    await screen.findByText('v20260427-1558');
  });

  it('an unknown path shows the error page', async () => {
    replyStartup();
    render(App, { pathname: '/gibt-es-nicht' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('404');
    expect(screen.getByText('Seite nicht gefunden')).toBeTruthy();
    await screen.findByText('v20260427-1558');
  });

  it('a streamed turn shows in the message view and the status bar', async () => {
    replyStartup();
    render(App, { pathname: '/' });
    expect(await screen.findByText('✱ Claude Code')).toBeTruthy();
    await waitFor(() => expect(shell.listenerCount('claude-result')).toBe(1));

    shell.fire('agent-started', { id: 'a1', type: 'Main' });
    shell.fire('claude-text', { text: 'Hier **fett**\n\n```py\nprint(1)\n```' });
    await screen.findByText('fett');
    expect(screen.getByTestId('status-phase').textContent).toBe('streamt');
    expect(screen.getByRole('button', { name: 'Aktive Agents stoppen' })).toBeTruthy();
    const header = document.querySelector('.code-block-wrapper > .code-block-header')!;
    expect(header.querySelector('.code-lang')!.textContent).toBe('py');
    expect(header.querySelector('button')!.getAttribute('title')).toBe('Code kopieren');

    shell.fire('claude-result', { cost: 0.0123, tokens: { input: 150000, output: 12 } });
    shell.fire('agent-stopped', { id: 'a1' });
    shell.fire('all-stopped', null);
    await waitFor(() => expect(screen.getByTestId('status-tokens').textContent).toBe('150.000 t (75%)'));
    expect(screen.getByTestId('status-tokens').classList.contains('warn')).toBe(true);
    expect(screen.getByTestId('status-cost').textContent).toBe('0.012 $');
    expect(screen.queryByTestId('status-phase')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Aktive Agents stoppen' })).toBeNull();
    expect(document.querySelectorAll('.code-block-header')).toHaveLength(1);
  });

  it('the mode menu sets the mode at once and keeps it when the call fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    replyStartup();
    shell.fail('set_agent_mode', 'Bridge weg');
    render(App, { pathname: '/' });
    await screen.findByText('v20260427-1558');
    await fireEvent.click(screen.getByTestId('status-mode'));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Handlanger' }));
    expect(get(agentMode)).toBe('handlanger');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(shell.callsOf('set_agent_mode')).toEqual([{ mode: 'handlanger' }]);
    await waitFor(() => expect(warn).toHaveBeenCalledWith('set_agent_mode failed:', 'Bridge weg'));
  });
});

describe('stop action and Escape', () => {
  async function running(): Promise<void> {
    replyStartup();
    shell.reply('stop_all_agents', null);
    render(App, { pathname: '/' });
    await screen.findByText('v20260427-1558');
    isProcessing.set(true);
  }

  it('Escape during a turn stops all agents once; without a turn it does nothing', async () => {
    await running();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(get(isProcessing)).toBe(false));
    expect(shell.callsOf('stop_all_agents')).toHaveLength(1);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.callsOf('stop_all_agents')).toHaveLength(1);
  });

  it('an Escape an inner element handled, or one while an overlay is open, does not stop', async () => {
    await running();
    const inner = document.createElement('input');
    inner.addEventListener('keydown', (e) => e.preventDefault());
    document.body.append(inner);
    await fireEvent.keyDown(inner, { key: 'Escape' });

    const overlay = document.createElement('div');
    overlay.setAttribute('data-escape-layer', '');
    document.body.append(overlay);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(shell.callsOf('stop_all_agents')).toEqual([]);
    overlay.remove();
    inner.remove();
  });

  it('a failing stop is logged and still ends processing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await running();
    shell.fail('stop_all_agents', 'keine Bridge');
    await fireEvent.click(screen.getByRole('button', { name: 'Aktive Agents stoppen' }));
    await waitFor(() => expect(get(isProcessing)).toBe(false));
    expect(warn).toHaveBeenCalledWith('Fehler beim Stoppen:', 'keine Bridge');
  });
});
