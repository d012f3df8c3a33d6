// The chat panel hosts the extras: the remember action opens the dialog with the message, the
// compaction offer opens once per session after a storing pass and never mid-turn.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { currentInput, currentSessionId, isProcessing, messages, resetTurnState } from '$lib/stores';
import type { UiMessage } from '$lib/stores';
import { resetWriter } from '$lib/stores/writer';
import { FIRST_PAGE, loadSessionMessages, olderMessages } from '$lib/stores/message_pages';
import ChatPanel from '../../src/chat-panel/ChatPanel.svelte';

let shell: FakeVelmora;
const msg = (id: string, content: string, role: UiMessage['role'] = 'user'): UiMessage => ({ id, role, content, timestamp: new Date(0) });
// n messages of 160000 / n characters: 40000 estimated tokens together.
const big = (n: number) => Array.from({ length: n }, (_, i) => msg(`m${i}`, 'x'.repeat(160000 / n)));
const dialogShown = () => screen.queryByTestId('compaction-dialog') !== null;

beforeEach(() => {
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  shell = installFakeVelmora();
  shell.reply('save_message', null);
  resetWriter(true);
  resetTurnState();
  currentInput.set('');
  currentSessionId.set('s1');
});
afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

describe('the compaction offer in the panel', () => {
  it('opens once the estimate passes 40000, not again for the session, and again for the next session', async () => {
    render(ChatPanel);
    messages.set(big(40)); // exactly 40000
    await new Promise((r) => setTimeout(r, 20));
    expect(dialogShown()).toBe(false);
    messages.update((l) => [...l, msg('n', 'y')]);
    await waitFor(() => expect(dialogShown()).toBe(true));
    expect(screen.getByTestId('compaction-dialog').textContent).toMatch(/Aktuelle Nachrichten:\s*41\b/);
    await fireEvent.click(screen.getByText('Später'));
    messages.update((l) => [...l, msg('n2', 'z')]);
    await new Promise((r) => setTimeout(r, 20));
    expect(dialogShown()).toBe(false);

    currentSessionId.set('s2');
    messages.update((l) => [...l, msg('n3', 'z')]);
    await waitFor(() => expect(dialogShown()).toBe(true));
  });

  it('a long session opened at its end is offered by its whole size, and compaction reads the rest first', async () => {
    // 200 stored messages of 1,000 characters: 50,000 estimated tokens, of which the first page holds 15,000.
    const rows = Array.from({ length: 200 }, (_, i) => ({
      id: `r${i}`, session_id: 's1', role: i % 2 ? 'assistant' : 'user', content: `${i}:`.padEnd(1000, 'x'), model: null, agent_id: null,
      timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
    }));
    shell.reply('load_messages', rows);
    shell.reply('extract_context_before_compacting', {});
    shell.reply('compact_session', 170);
    render(ChatPanel);
    await loadSessionMessages('s1');
    await waitFor(() => expect(dialogShown()).toBe(true));
    const text = screen.getByTestId('compaction-dialog').textContent;
    expect(text).toMatch(/~50k Token/);
    expect(text).toMatch(/Aktuelle Nachrichten:\s*200\b/);
    expect(get(olderMessages)).toBe(200 - FIRST_PAGE);

    await fireEvent.click(screen.getByTestId('compact-now'));
    await waitFor(() => expect(shell.callsOf('compact_session')).toHaveLength(1));
    const extracted = JSON.parse(shell.callsOf('extract_context_before_compacting')[0].messagesJson) as { content: string }[];
    expect(extracted.map((m) => m.content)).toEqual(rows.map((r) => r.content));
  });

  it('compaction that cannot read the older messages tells so and folds nothing', async () => {
    const rows = Array.from({ length: FIRST_PAGE + 1 }, (_, i) => ({
      id: `r${i}`, session_id: 's1', role: 'user', content: 'x'.repeat(3000), model: null, agent_id: null,
      timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
    }));
    shell.reply('load_messages', rows);
    render(ChatPanel);
    await loadSessionMessages('s1');
    await waitFor(() => expect(dialogShown()).toBe(true));
    shell.fail('load_messages', 'database is locked');
    await fireEvent.click(screen.getByTestId('compact-now'));
    await waitFor(() =>
      expect(get(messages).at(-1)?.content).toBe('⚠️ Compacting fehlgeschlagen: ältere Nachrichten nicht lesbar: database is locked'));
    expect(shell.callsOf('extract_context_before_compacting')).toEqual([]);
    expect(shell.callsOf('compact_session')).toEqual([]);
  });

  it('not offered where nothing would fold: 30 messages of any size', async () => {
    render(ChatPanel);
    messages.set(big(30).map((m) => ({ ...m, content: m.content.repeat(10) })));
    await new Promise((r) => setTimeout(r, 20));
    messages.update((l) => [...l.slice(1), msg('n', 'y')]);
    await new Promise((r) => setTimeout(r, 20));
    expect(dialogShown()).toBe(false);
  });

  it('after "Später" not again when the chat moves to another window and back (each a new panel)', async () => {
    const settings = new Map<string, string>();
    shell.reply('get_setting', ({ key }) => settings.get(key) ?? null);
    shell.reply('set_setting', ({ key, value }) => {
      settings.set(key, value);
      return null;
    });
    render(ChatPanel);
    messages.set([...big(40), msg('n', 'y')]);
    await waitFor(() => expect(dialogShown()).toBe(true));
    await fireEvent.click(screen.getByText('Später'));
    for (let move = 0; move < 2; move++) {
      cleanup();
      render(ChatPanel);
      messages.update((l) => [...l, msg(`m-move-${move}`, 'z')]);
      await waitFor(() => expect(shell.callsOf('get_setting').length).toBe(move + 1));
      await new Promise((r) => setTimeout(r, 20));
      expect(dialogShown()).toBe(false);
    }
    // Another session still gets its offer, and so does the first one opened again after it.
    currentSessionId.set('s2');
    messages.update((l) => [...l, msg('n3', 'z')]);
    await waitFor(() => expect(dialogShown()).toBe(true));
    await fireEvent.click(screen.getByText('Später'));
    currentSessionId.set('s1');
    messages.update((l) => [...l, msg('n4', 'z')]);
    await waitFor(() => expect(dialogShown()).toBe(true));
  });

  it('waits for the end of a turn: the next change of the list brings it', async () => {
    render(ChatPanel);
    isProcessing.set(true);
    messages.set(big(40));
    messages.update((l) => [...l, msg('b', 'y')]);
    await new Promise((r) => setTimeout(r, 20));
    expect(dialogShown()).toBe(false);
    isProcessing.set(false);
    messages.update((l) => [...l, msg('a', 'fertig', 'assistant')]);
    await waitFor(() => expect(dialogShown()).toBe(true));
  });
});

describe('the remember action', () => {
  it('opens the dialog with the message and saves it', async () => {
    shell.reply('save_knowledge', 3);
    messages.set([msg('a1', 'Port 8443 nutzen', 'assistant')]);
    render(ChatPanel);
    await fireEvent.click(screen.getByTitle('Das merken'));
    const content = screen.getByTestId('remember-content') as HTMLTextAreaElement;
    expect(content.value).toBe('Port 8443 nutzen');
    const save = screen.getByTestId('remember-save') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByTestId('remember-title'), { target: { value: 'Port' } });
    expect(save.disabled).toBe(false);
    await fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId('remember-dialog')).toBeNull());
    expect(shell.callsOf('save_knowledge')[0].entry).toMatchObject({ title: 'Port', content: 'Port 8443 nutzen', priority: 2 });
  });

  it('keeps the dialog open with the error when saving fails', async () => {
    shell.fail('save_knowledge', 'keine Verbindung');
    messages.set([msg('a1', 'Inhalt', 'assistant')]);
    render(ChatPanel);
    await fireEvent.click(screen.getByTitle('Das merken'));
    await fireEvent.input(screen.getByTestId('remember-title'), { target: { value: 'T' } });
    await fireEvent.click(screen.getByTestId('remember-save'));
    await waitFor(() => expect(screen.getByTestId('remember-error').textContent).toBe('Fehler: keine Verbindung'));
    expect(screen.getByTestId('remember-dialog')).toBeTruthy();
  });
});
