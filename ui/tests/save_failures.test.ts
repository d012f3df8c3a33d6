// Nothing looks kept that is not: a failed save of a user message or an answer marks that message,
// adds a German notice that is never stored itself, and a second try clears the mark. File changes
// without a checkpoint say so on their card; a change too big for the diff view shows its sizes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import {
  currentInput,
  currentSessionId,
  messages,
  pendingChanges,
  resetTurnState,
  unrestorableChanges,
  type UiMessage,
  type UiToolCall,
} from '$lib/stores';
import { retrySave, databaseFailureCause } from '$lib/stores/message_saving';
import { initEventListeners, removeEventListeners, resetWiringState } from '$lib/stores/wiring';
import { resetWriter } from '$lib/stores/writer';
import { sendMessage, storeAddedMessages } from '../src/chat-panel/chat';
import ChatMessageView from '../src/chat/ChatMessageView.svelte';
import EditToolCard from '../src/chat/EditToolCard.svelte';

let shell: FakeVelmora;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  shell = installFakeVelmora();
  shell.reply('save_message', null).reply('send_message', 'ok');
  resetWriter(true);
  resetTurnState();
  resetWiringState();
  pendingChanges.set([]);
  unrestorableChanges.set({});
  currentInput.set('');
  currentSessionId.set('sess-1');
});

afterEach(() => {
  cleanup();
  removeEventListeners();
  delete window.__VELMORA__;
});

const notices = () => get(messages).filter((m) => m.localOnly);

describe('a failed save', () => {
  it.each([
    ['database or disk is full', 'Speicherplatz voll'],
    ['attempt to write a readonly database', 'Datenbank ist schreibgeschützt'],
    ['disk I/O error', 'Ein-/Ausgabefehler beim Schreiben der Datenbank'],
    ['etwas Unbekanntes', 'etwas Unbekanntes'],
  ])('of "%s" reads "%s"', (error, cause) => {
    expect(databaseFailureCause(new Error(error))).toBe(cause);
  });

  it('of the user message marks it, adds a notice that is never stored, and a retry clears the mark', async () => {
    shell.fail('save_message', 'database or disk is full');
    await sendMessage('Hallo');
    const list = get(messages);
    const user = list.find((m) => m.role === 'user')!;
    expect(user.unsaved).toEqual({ sessionId: 'sess-1', cause: 'Speicherplatz voll' });
    expect(notices().map((m) => m.content)).toEqual(['⚠️ Nachricht konnte nicht gespeichert werden: Speicherplatz voll']);
    // The turn still went out: the user's text is not lost, only not stored yet.
    expect(shell.callsOf('send_message')).toHaveLength(1);

    // The watcher of later messages leaves the notice alone.
    const saves = shell.callsOf('save_message').length;
    await storeAddedMessages(list.slice(0, 1), list);
    expect(shell.callsOf('save_message')).toHaveLength(saves);

    // A second try that fails again keeps the mark (with the new cause) and adds no notice.
    shell.fail('save_message', 'disk I/O error');
    expect(await retrySave(user.id)).toBe(false);
    expect(get(messages).find((m) => m.id === user.id)!.unsaved?.cause).toBe('Ein-/Ausgabefehler beim Schreiben der Datenbank');
    expect(notices()).toHaveLength(1);

    shell.reply('save_message', null);
    expect(await retrySave(user.id)).toBe(true);
    expect(get(messages).find((m) => m.id === user.id)!.unsaved).toBeUndefined();
    // Stored now: the notice that said otherwise is gone too.
    expect(notices()).toEqual([]);
    expect(shell.callsOf('save_message').at(-1)!.message).toMatchObject({ id: user.id, session_id: 'sess-1', content: 'Hallo' });
  });

  it('of the answer marks the answer', async () => {
    await initEventListeners();
    shell.fire('agent-started', { id: 'a1', type: 'main' });
    shell.fire('claude-text', { text: 'Die Antwort' });
    shell.fail('save_message', 'database or disk is full');
    shell.fire('claude-result', { text: '' });
    await waitFor(() => expect(notices()).toHaveLength(1));
    const answer = get(messages).find((m) => m.role === 'assistant')!;
    expect(answer.unsaved).toEqual({ sessionId: 'sess-1', cause: 'Speicherplatz voll' });
  });

  it('shows the mark on the message with a button that tries again', async () => {
    const msg: UiMessage = {
      id: 'm1', role: 'user', content: 'Hallo', timestamp: new Date(), unsaved: { sessionId: 'sess-1', cause: 'Speicherplatz voll' },
    };
    messages.set([msg]);
    render(ChatMessageView, { message: msg });
    expect(screen.getByTestId('message-unsaved').textContent).toContain('Nicht gespeichert: Speicherplatz voll');
    await fireEvent.click(screen.getByText('Erneut speichern'));
    await waitFor(() => expect(get(messages)[0].unsaved).toBeUndefined());
    expect(shell.callsOf('save_message')).toHaveLength(1);
  });
});

describe('file changes', () => {
  const call: UiToolCall = {
    id: 't1', tool: 'Write', input: { file_path: '/p/bild.bin' }, status: 'done', startedAt: new Date(), key: 'k1',
  };

  it('without a checkpoint say on their card that they cannot be undone', async () => {
    await initEventListeners();
    const reason = 'Änderung kann nicht rückgängig gemacht werden: /p/bild.bin ist keine Textdatei (kein gültiges UTF-8)';
    shell.fire('checkpoint-unavailable', { toolId: 't1', filePath: '/p/bild.bin', reason });
    await flush();
    render(EditToolCard, { call });
    expect(screen.getByTestId('cannot-undo').textContent).toBe(`⚠️ ${reason}`);
  });

  it('too big for the diff view show their sizes and no content, and keep accept and reject', async () => {
    await initEventListeners();
    shell.fire('file-change', {
      toolId: 't1', tool: 'Write', filePath: '/p/bild.bin', contentBefore: '', contentAfter: '', tooLarge: true, sizeBefore: 6, sizeAfter: 209715200,
    });
    await flush();
    expect(get(pendingChanges)[0].tooLarge).toEqual({ before: 6, after: 209715200 });
    render(EditToolCard, { call });
    expect(screen.getByTestId('diff-too-large').textContent).toBe('Zu groß für die Vorschau: 6 B → 200.0 MB');
    expect(screen.getByText('↩️ Zurueck')).toBeTruthy();
    expect(document.querySelector('.lines, .whole')).toBeNull();
  });

  it('whose written text was too big for the page show its size on the card', async () => {
    await initEventListeners();
    shell.fire('tool-start', { id: 't9', tool: 'Write', input: { file_path: '/p/gross.txt', content: '' }, inputOmitted: { content: 209715200 } });
    await flush();
    const written = get(messages).flatMap((m) => m.toolCalls ?? []).find((c) => c.id === 't9')!;
    expect(written.omitted).toEqual({ content: 209715200 });
    render(EditToolCard, { call: { ...written, status: 'done' } });
    expect(screen.getByTestId('diff-too-large').textContent).toBe('Zu groß für die Vorschau: 0 B → 200.0 MB');
  });

  it('show why a reject failed', async () => {
    shell.fail('reject_change', 'Änderung kann nicht rückgängig gemacht werden: /p/a.txt änderte sich, während der Checkpoint gelesen wurde');
    pendingChanges.set([{ toolId: 't1', tool: 'Write', filePath: '/p/a.txt', contentBefore: 'a', contentAfter: 'b', timestamp: new Date() }]);
    render(EditToolCard, { call });
    await fireEvent.click(screen.getByText('↩️ Zurueck'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('änderte sich, während der Checkpoint gelesen wurde'));
    expect(get(pendingChanges)).toHaveLength(1);
  });
});
