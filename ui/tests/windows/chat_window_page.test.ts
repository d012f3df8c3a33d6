// The detached chat window's page: the chat panel alone on the backend's active session, the root
// element marked while it is shown, and its button that brings the chat back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { currentSessionId, messages, resetTurnState, sessionStats, zeroStats } from '$lib/stores';
import { resetWriter } from '$lib/stores/writer';
import { FIRST_PAGE } from '$lib/stores/message_pages';
import ChatWindowPage from '../../src/pages/ChatWindowPage.svelte';

let shell: FakeVelmora;
let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

const SESSION = { id: 's7', title: 'Arbeit', message_count: 2, token_input: 40, token_output: 8, cost_usd: 0.5, created_at: '', updated_at: '' };
const ROWS = [
  { id: 'm1', session_id: 's7', role: 'user', content: 'Wie geht das?', model: null, agent_id: null, timestamp: '2026-04-27T10:00:00Z' },
  { id: 'm2', session_id: 's7', role: 'assistant', content: 'So geht das.', model: null, agent_id: null, timestamp: '2026-04-27T10:00:05Z' },
];

beforeEach(() => {
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  resetWriter(false);
  resetTurnState();
  currentSessionId.set(null);
  sessionStats.set(zeroStats());
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

describe('ChatWindowPage', () => {
  it('shows the chat panel on the active session and marks the root element while shown', async () => {
    shell.reply('get_active_session', SESSION).reply('load_messages', ROWS).reply('chat_window_close', null);
    const view = render(ChatWindowPage);
    expect(document.documentElement.classList.contains('detached-window')).toBe(true);

    await screen.findByText('So geht das.');
    expect(get(currentSessionId)).toBe('s7');
    expect(get(sessionStats)).toEqual({ totalTokensIn: 40, totalTokensOut: 8, totalCost: 0.5, messageCount: 2 });
    expect(shell.callsOf('load_message_page')).toEqual([{ sessionId: 's7', limit: FIRST_PAGE }]);
    expect(log).toHaveBeenCalledWith('💬 Chat-Window: 2 Nachrichten geladen');

    await fireEvent.click(screen.getByTitle('Zurück ins Hauptfenster'));
    expect(shell.callsOf('chat_window_close')).toHaveLength(1);
    expect(screen.queryByTitle('Chat herauslösen')).toBeNull();

    view.unmount();
    expect(document.documentElement.classList.contains('detached-window')).toBe(false);
  });

  it.each([
    ['no active session: nothing is loaded', () => shell.reply('get_active_session', null), 0],
    ['an empty session keeps the list', () => shell.reply('get_active_session', SESSION).reply('load_messages', []), 1],
  ])('%s', async (_, setup, loads) => {
    setup();
    messages.set([]);
    render(ChatWindowPage);
    await waitFor(() => expect(shell.callsOf('get_active_session')).toHaveLength(1));
    await waitFor(() => expect(shell.callsOf('load_message_page')).toHaveLength(loads));
    expect(get(messages)).toEqual([]);
    expect(log).not.toHaveBeenCalledWith(expect.stringContaining('Chat-Window'));
  });

  it('a failed load is logged', async () => {
    shell.reply('get_active_session', SESSION).fail('load_messages', 'Datenbank gesperrt');
    render(ChatWindowPage);
    await waitFor(() => expect(warn).toHaveBeenCalledWith('Chat-Window: Session laden fehlgeschlagen:', 'Datenbank gesperrt'));
  });
});
