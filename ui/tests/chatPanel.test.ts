// The chat panel: the send flow (session on the first send, mentions, failures), editing, storing
// later messages, the slash palette, the mention pop-up, the quick actions and dropped files.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { Project } from '$lib/bridge';
import { currentInput, currentSessionId, isProcessing, messages, resetTurnState, sessionStats, zeroStats } from '$lib/stores';
import type { UiMessage } from '$lib/stores';
import { resetWriter } from '$lib/stores/writer';
import { FIRST_PAGE, loadSessionMessages, readOlder } from '$lib/stores/message_pages';
import ChatPanel from '../src/chat-panel/ChatPanel.svelte';
import { confirmEdit, regenerate, runQuickAction, sendMessage, storeAddedMessages } from '../src/chat-panel/chat';
import { expandFileMentions, watchInput } from '../src/chat-panel/mentions';
import { droppedFilesText } from '../src/chat-panel/dropped';
import { filterActions, QUICK_ACTIONS, quickActionsVisible } from '../src/chat-panel/quickActions';
import { createdSessionId, currentProject } from '../src/chat-panel/session';

let shell: FakeVelmora;

const session = (id: string, over: object = {}) => ({
  id, title: 'T', message_count: 0, token_input: 0, token_output: 0, cost_usd: 0, created_at: '', updated_at: '', ...over,
});
const project: Project = {
  id: 'p1', name: 'App', working_dir: '/home/u/app', claude_md_path: null, description: null, last_used: '', created_at: '', session_count: 0,
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  shell = installFakeVelmora();
  shell
    .reply('create_session', (a) => session('new-1', { title: a.title, working_dir: a.workingDir ?? null }))
    .reply('save_message', null)
    .reply('send_message', 'Nachricht gesendet. Antwort folgt über Events.');
  resetWriter(true);
  resetTurnState();
  currentInput.set('');
  currentSessionId.set(null);
  currentProject.set(null);
  createdSessionId.set(null);
  sessionStats.set({ totalTokensIn: 5, totalTokensOut: 5, totalCost: 1, messageCount: 2 });
  quickActionsVisible.set(false);
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

const userEvents = () => shell.calls.map((c) => (c.name === 'plugin:event|emit' ? `emit:${c.args.event}` : c.name));

describe('sending', () => {
  it.each([
    ['without a project', null, null],
    ['with a project', project, '/home/u/app'],
  ])('the first send %s creates the session in its directory, then stores and sends', async (_n, proj, dir) => {
    currentProject.set(proj);
    await sendMessage('  Hallo Agent  ');

    const names = userEvents().filter((n) => n !== 'emit:turn-writer');
    expect(names).toEqual(['create_session', 'emit:session-created', 'save_message', 'send_message']);
    const [create] = shell.callsOf('create_session');
    expect(create.title).toMatch(/^Session \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
    expect(create.workingDir).toBe(dir);
    expect(shell.calls.find((c) => c.args.event === 'session-created')!.args.payload).toEqual({ id: 'new-1' });
    expect(get(currentSessionId)).toBe('new-1');
    expect(get(sessionStats)).toEqual(zeroStats());
    expect(shell.callsOf('save_message')[0].message).toMatchObject({ session_id: 'new-1', role: 'user', content: 'Hallo Agent' });
    expect(shell.callsOf('send_message')).toEqual([{ message: 'Hallo Agent' }]);
    expect(get(isProcessing)).toBe(true);
    expect(get(currentInput)).toBe('');
  });

  it('with an open session sends at once; a blank text sends nothing', async () => {
    currentSessionId.set('s1');
    expect(await sendMessage('   ')).toBe(false);
    expect(shell.calls).toEqual([]);
    await sendMessage('weiter');
    expect(shell.callsOf('create_session')).toEqual([]);
    expect(shell.callsOf('send_message')).toEqual([{ message: 'weiter' }]);
  });

  it('a session that cannot be created shows the error, sends nothing and keeps the input', async () => {
    shell.fail('create_session', 'Datenbank gesperrt');
    currentInput.set('Hallo');
    await sendMessage();
    expect(get(messages).map((m) => [m.role, m.content])).toEqual([['system', 'Fehler: Konnte keine Session erstellen - Datenbank gesperrt']]);
    expect(shell.callsOf('send_message')).toEqual([]);
    expect(get(currentInput)).toBe('Hallo');
  });

  it('Enter twice on the first message, and a second send while the first is in flight, send once and create one session', async () => {
    let created!: () => void;
    shell.reply('create_session', (a) => new Promise((resolve) => (created = () => resolve(session('new-1', { title: a.title })))));
    render(ChatPanel);
    const box = screen.getByTestId('chat-input') as HTMLTextAreaElement;
    await fireEvent.input(box, { target: { value: 'Hallo' } });
    await fireEvent.keyDown(box, { key: 'Enter' });
    await fireEvent.keyDown(box, { key: 'Enter' });
    expect(get(currentInput)).toBe('');
    expect(await sendMessage('Noch eine')).toBe(false); // ignored until send_message is called
    await waitFor(() => expect(created).toBeTypeOf('function'));
    created();
    await waitFor(() => expect(shell.callsOf('send_message')).toEqual([{ message: 'Hallo' }]));
    expect(shell.callsOf('create_session')).toHaveLength(1);
    expect(get(messages).map((m) => m.content)).toEqual(['Hallo']);
    expect(await sendMessage('Während des Turns')).toBe(true); // a running turn does not block sending
    expect(shell.callsOf('send_message')).toHaveLength(2);
  });

  it.each([
    ['the input is still empty: the text comes back', '', 'Hallo'],
    ['something new was typed meanwhile: it stays', 'Neu', 'Neu'],
  ])('a session that cannot be created: %s', async (_n, typedMeanwhile, after) => {
    let fail!: () => void;
    shell.reply('create_session', () => new Promise((_resolve, reject) => (fail = () => reject(new Error('Datenbank gesperrt')))));
    currentInput.set('Hallo');
    const sending = sendMessage();
    expect(get(currentInput)).toBe('');
    await waitFor(() => expect(fail).toBeTypeOf('function'));
    currentInput.set(typedMeanwhile);
    fail();
    expect(await sending).toBe(false);
    expect(get(currentInput)).toBe(after);
    expect(shell.callsOf('send_message')).toEqual([]);
  });

  it('a failed send shows the error and ends the turn; the typed message stays stored', async () => {
    currentSessionId.set('s1');
    shell.fail('send_message', 'Bridge-Daemon konnte nicht gestartet werden: weg');
    await sendMessage('Frage');
    expect(get(messages).map((m) => [m.role, m.content])).toEqual([
      ['user', 'Frage'],
      ['system', 'Fehler: Bridge-Daemon konnte nicht gestartet werden: weg'],
    ]);
    expect(get(isProcessing)).toBe(false);
    expect(shell.callsOf('save_message')).toHaveLength(1);
  });

  it('mentions reach the agent expanded while the stored message keeps what was typed', async () => {
    currentSessionId.set('s1');
    shell
      .reply('resolve_file_path', (a) => `/w/${a.relativePath}`)
      .reply('read_file_content', (a) => `inhalt von ${a.filePath}${a.lineRange ? ` #${a.lineRange}` : ''}`);
    await sendMessage('Schau @src/main.rs#10-20 an');
    expect(shell.callsOf('read_file_content')).toEqual([{ filePath: '/w/src/main.rs', lineRange: '10-20' }]);
    expect(shell.callsOf('send_message')[0].message).toBe('Schau \n```rs (src/main.rs)\ninhalt von /w/src/main.rs #10-20\n```\n an');
    expect(shell.callsOf('save_message')[0].message.content).toBe('Schau @src/main.rs#10-20 an');
  });
});

describe('expandFileMentions', () => {
  beforeEach(() => {
    shell
      .reply('resolve_file_path', (a) => {
        if (a.relativePath.startsWith('fehlt')) throw new Error(`Datei nicht gefunden: ${a.relativePath}`);
        return `/w/${a.relativePath}`;
      })
      .reply('read_file_content', (a) => (a.filePath === '/w/rekursiv.md' ? 'siehe @Makefile' : `[${a.filePath}]`));
  });

  it.each([
    ['absolute path skips resolving', '@/etc/app.conf', '\n```conf (/etc/app.conf)\n[/etc/app.conf]\n```\n', []],
    ['a name without a dot is its own fence language', '@Makefile', '\n```Makefile (Makefile)\n[/w/Makefile]\n```\n', ['Makefile']],
    ['a mention that cannot be resolved stays as typed', 'x @fehlt.ts y', 'x @fehlt.ts y', ['fehlt.ts']],
    ['no mention, no calls', 'a@ b', 'a@ b', []],
  ])('%s', async (_n, text, expanded, resolved) => {
    expect(await expandFileMentions(text)).toBe(expanded);
    expect(shell.callsOf('resolve_file_path').map((a) => a.relativePath)).toEqual(resolved);
  });

  it('a mention inside an inserted file stays untouched; a second mention of the same file is expanded in its place', async () => {
    const out = await expandFileMentions('@rekursiv.md und @Makefile');
    expect(out).toBe('\n```md (rekursiv.md)\nsiehe @Makefile\n```\n und \n```Makefile (Makefile)\n[/w/Makefile]\n```\n');
  });
});

describe('input watcher', () => {
  it.each([
    ['/', { slashQuery: '', mentionQuery: null }],
    ['/com', { slashQuery: 'com', mentionQuery: null }],
    ['sieh @src/ma', { slashQuery: null, mentionQuery: 'src/ma' }],
    ['sieh @src/ma ', { slashQuery: null, mentionQuery: null }],
    ['mail@', { slashQuery: null, mentionQuery: null }],
  ])('%j', (text, state) => {
    expect(watchInput(text)).toEqual(state);
  });
});

describe('editing and later messages', () => {
  it('an edited message keeps its time, later messages leave the view, the new text is sent unexpanded', async () => {
    currentSessionId.set('s1');
    const t0 = new Date('2026-04-27T10:00:00Z');
    messages.set([
      { id: 'u1', role: 'user', content: 'alt @a.ts', timestamp: t0 },
      { id: 'a1', role: 'assistant', content: 'Antwort', timestamp: new Date('2026-04-27T10:00:05Z') },
    ]);
    await confirmEdit('u1', '  neu @a.ts ');
    expect(get(messages).map((m) => [m.id, m.content, m.timestamp])).toEqual([['u1', 'neu @a.ts', t0]]);
    expect(shell.callsOf('save_message')[0].message).toMatchObject({ id: 'u1', content: 'neu @a.ts', timestamp: t0.toISOString() });
    expect(shell.callsOf('send_message')).toEqual([{ message: 'neu @a.ts' }]);
    expect(shell.callsOf('resolve_file_path')).toEqual([]);
  });

  it('regenerating asks again with the nearest user message, and only for the last answer outside a turn', async () => {
    const m = (id: string, role: UiMessage['role'], content: string): UiMessage => ({ id, role, content, timestamp: new Date() });
    messages.set([m('u1', 'user', 'Frage @x.ts'), m('s1', 'system', 'Hinweis'), m('a1', 'assistant', 'Antwort')]);
    isProcessing.set(true);
    expect(await regenerate('a1')).toBe(false);
    isProcessing.set(false);
    expect(await regenerate('u1')).toBe(false);
    expect(await regenerate('a1')).toBe(true);
    expect(get(messages).map((x) => x.id)).toEqual(['u1', 's1']);
    expect(shell.callsOf('send_message')).toEqual([{ message: 'Frage @x.ts' }]);

    isProcessing.set(false);
    messages.set([m('a2', 'assistant', 'ohne Frage')]);
    expect(await regenerate('a2')).toBe(false);
    expect(get(messages)).toHaveLength(1);
  });

  it('messages added to a list store once, blank ones and a replaced list never', async () => {
    currentSessionId.set('s1');
    const m = (id: string, content: string): UiMessage => ({ id, role: 'system', content, timestamp: new Date() });
    const a = [m('1', 'eins')];
    await storeAddedMessages(a, [...a, m('2', 'zwei'), m('3', '  ')]);
    await storeAddedMessages([], [m('4', 'vier')]);
    await storeAddedMessages(a, [m('5', 'fünf'), m('6', 'sechs')]);
    expect(shell.callsOf('save_message').map((c) => c.message.id)).toEqual(['2']);
  });
});

describe('the panel', () => {
  const input = () => screen.getByTestId('chat-input') as HTMLTextAreaElement;

  it('older messages that cannot be read are named above the list with their cause, and can be tried again', async () => {
    const rows = Array.from({ length: FIRST_PAGE + 5 }, (_, i) => ({
      id: `m${i}`, session_id: 's1', role: 'user', content: `Nachricht ${i}`, model: null, agent_id: null,
      timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
    }));
    let locked = true;
    shell.reply('load_message_page', (a) => {
      if (typeof a.offset === 'number' && locked) throw new Error('database is locked');
      const offset = a.offset ?? rows.length - a.limit;
      return { total: rows.length, offset, messages: rows.slice(offset, offset + a.limit) };
    });
    shell.reply('message_text_length', 0);
    currentSessionId.set('s1');
    render(ChatPanel);
    await loadSessionMessages('s1');
    readOlder(() => true);
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain('⚠️ Ältere Nachrichten konnten nicht geladen werden: Datenbank ist gesperrt');
    locked = false;
    await fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }));
    expect(screen.queryByRole('alert')).toBeNull();
    readOlder(() => true);
    await waitFor(() => expect(get(messages)).toHaveLength(rows.length));
  });

  it('Enter sends, Shift+Enter does not; clipboard content becomes a system note', async () => {
    currentSessionId.set('s1');
    render(ChatPanel);
    await fireEvent.input(input(), { target: { value: 'Zeile' } });
    await fireEvent.keyDown(input(), { key: 'Enter', shiftKey: true });
    expect(shell.callsOf('send_message')).toEqual([]);
    await fireEvent.keyDown(input(), { key: 'Enter' });
    await waitFor(() => expect(shell.callsOf('send_message')).toEqual([{ message: 'Zeile' }]));

    await waitFor(() => expect(shell.listenerCount('clipboard-changed')).toBe(1));
    shell.fire('clipboard-changed', { content: 'x'.repeat(201), content_type: 'code', suggestion: 'Code erkannt' });
    await waitFor(() => expect(get(messages).at(-1)!.content).toBe(`📋 Clipboard (code): Code erkannt\n\`\`\`\n${'x'.repeat(200)}...\n\`\`\``));
  });

  it('the slash palette: "/" lists up to eight, arrows wrap, Enter chooses, Escape only hides', async () => {
    shell.reply(
      'get_slash_commands',
      Array.from({ length: 10 }, (_, i) => ({ name: `cmd${i}`, description: `Befehl ${i}`, category: i === 0 ? 'builtin' : i === 1 ? 'skill' : 'custom' })),
    );
    render(ChatPanel);
    await fireEvent.input(input(), { target: { value: '/' } });
    await waitFor(() => expect(screen.getAllByTestId('slash-command')).toHaveLength(8));
    expect(screen.getByRole('listbox', { name: 'Slash-Commands' }).textContent).toContain('Built-in');
    await fireEvent.keyDown(input(), { key: 'ArrowUp' });
    await fireEvent.keyDown(input(), { key: 'Enter' });
    expect(get(currentInput)).toBe('/cmd7 ');
    expect(shell.callsOf('send_message')).toEqual([]);

    await fireEvent.input(input(), { target: { value: '/cmd' } });
    await waitFor(() => expect(screen.getAllByTestId('slash-command')).toHaveLength(8));
    await fireEvent.keyDown(input(), { key: 'Escape' });
    expect(screen.queryByTestId('slash-command')).toBeNull();
    expect(get(currentInput)).toBe('/cmd');
    expect(shell.callsOf('get_slash_commands')).toHaveLength(1);
  });

  it('the mention pop-up searches as the query changes and Tab chooses the file', async () => {
    shell.reply('fuzzy_search_files', (a) => [
      { name: 'main.rs', path: `src/${a.query}/main.rs`, full_path: '/w/src/main.rs' },
      { name: 'mod.ts', path: 'src/mod.ts', full_path: '/w/src/mod.ts' },
    ]);
    render(ChatPanel);
    await fireEvent.input(input(), { target: { value: 'schau @m' } });
    await waitFor(() => expect(screen.getAllByTestId('mention-file')).toHaveLength(2));
    expect(screen.getAllByTestId('mention-file')[0].textContent).toContain('🦀');
    await fireEvent.keyDown(input(), { key: 'ArrowDown' });
    await fireEvent.keyDown(input(), { key: 'ArrowDown' });
    await fireEvent.keyDown(input(), { key: 'Tab' });
    expect(get(currentInput)).toBe('schau @src/m/main.rs ');
    expect(shell.callsOf('fuzzy_search_files')).toEqual([{ query: 'm' }]);
  });

  it('the mention pop-up shows "Suche..." until results come, keeps the selected row in view and only swallows Escape', async () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.textContent ?? '');
    };
    let answer: (files: { name: string; path: string; full_path: string }[]) => void = () => {};
    shell.reply('fuzzy_search_files', () => new Promise((resolve) => (answer = resolve)));
    try {
      render(ChatPanel);
      await fireEvent.input(input(), { target: { value: 'schau @m' } });
      await waitFor(() => expect(screen.getByRole('listbox', { name: 'Dateien' }).textContent?.trim()).toBe('Suche...'));
      answer(['a.md', 'b.md', 'c.md'].map((name) => ({ name, path: `doc/${name}`, full_path: `/w/doc/${name}` })));
      await waitFor(() => expect(screen.getAllByTestId('mention-file')).toHaveLength(3));

      await fireEvent.keyDown(input(), { key: 'ArrowUp' });
      expect(scrolled.at(-1)).toContain('c.md');
      expect(await fireEvent.keyDown(input(), { key: 'Escape' })).toBe(false);
      expect(screen.getAllByTestId('mention-file').map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'false', 'true']);
      await fireEvent.keyDown(input(), { key: 'Enter' });
      expect(get(currentInput)).toBe('schau @doc/c.md ');
      expect(shell.callsOf('send_message')).toEqual([]);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it('the slash palette keeps its selection inside a shrinking list and scrolls to it', async () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.textContent ?? '');
    };
    shell.reply('get_slash_commands', ['alpha', 'beta', 'bravo'].map((name) => ({ name, description: '', category: 'custom' })));
    try {
      render(ChatPanel);
      await fireEvent.input(input(), { target: { value: '/' } });
      await waitFor(() => expect(screen.getAllByTestId('slash-command')).toHaveLength(3));
      await fireEvent.keyDown(input(), { key: 'ArrowUp' });
      expect(scrolled.at(-1)).toContain('/bravo');
      await fireEvent.input(input(), { target: { value: '/al' } });
      await waitFor(() => expect(screen.getAllByTestId('slash-command')).toHaveLength(1));
      await fireEvent.keyDown(input(), { key: 'Tab' });
      expect(get(currentInput)).toBe('/alpha ');
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it('Ctrl+K opens the quick actions; a filtered row runs with Enter; Ctrl+Shift+K empties the input', async () => {
    currentSessionId.set('s1');
    render(ChatPanel);
    await fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    const search = await screen.findByTestId('quick-search');
    await fireEvent.input(search, { target: { value: 'git push' } });
    expect(screen.getAllByTestId('quick-action').map((r) => r.dataset.id)).toEqual(['git-push']);
    await fireEvent.keyDown(search, { key: 'Enter' });
    await waitFor(() => expect(shell.callsOf('send_message')).toEqual([{ message: 'Pushe die aktuellen Commits zum Remote (git push)' }]));
    expect(screen.queryByTestId('quick-search')).toBeNull();

    currentInput.set('Entwurf');
    await fireEvent.keyDown(window, { key: 'K', ctrlKey: true, shiftKey: true });
    expect(get(currentInput)).toBe('');
    expect(screen.queryByTestId('quick-search')).toBeNull();
  });

  it('the quick action "Neue Session" starts a session in the project like the first send', async () => {
    currentProject.set(project);
    currentSessionId.set('old');
    messages.set([{ id: 'x', role: 'user', content: 'alt', timestamp: new Date() }]);
    render(ChatPanel);
    quickActionsVisible.set(true);
    await fireEvent.click(await screen.findByText('Neue Session'));
    await waitFor(() => expect(get(currentSessionId)).toBe('new-1'));
    expect(shell.callsOf('create_session')[0]).toMatchObject({ workingDir: '/home/u/app' });
    expect(shell.callsOf('create_session')[0].title).toMatch(/^Session /);
    expect(get(messages)).toEqual([]);
    expect(shell.calls.some((c) => c.args.event === 'session-created')).toBe(true);
  });
});

describe('rows the chat panel hosts', () => {
  const action = (id: string) => QUICK_ACTIONS.find((a) => a.id === id)!;

  it('the voice check shows the availability, or its failure, as a system message', async () => {
    shell.reply('check_voice_availability', { whisper_available: false, piper_available: true } as never);
    await runQuickAction(action('voice-check'));
    shell.fail('check_voice_availability', 'kein Audio');
    await runQuickAction(action('voice-check'));
    expect(get(messages).map((m) => m.content)).toEqual([
      '🎤 Voice-Status: {\n  "whisper_available": false,\n  "piper_available": true\n}',
      '⚠️ Voice-Check fehlgeschlagen: kein Audio',
    ]);
  });

  it.each([
    ['settings', { panel: 'right', tab: 'settings' }],
    ['monitor', { panel: 'middle', tab: 'monitor' }],
  ])('%s asks the main page for its drawer tab', async (id, payload) => {
    await runQuickAction(action(id));
    expect(shell.calls.filter((c) => c.args.event === 'navigate-tab').map((c) => c.args.payload)).toEqual([payload]);
    expect(shell.callsOf('send_message')).toEqual([]);
  });

  it('"Neue Session" waits while a turn runs', async () => {
    isProcessing.set(true);
    await runQuickAction(action('new-session'));
    expect(shell.callsOf('create_session')).toEqual([]);
  });
});

describe('quick-action filter', () => {
  it.each([
    ['', QUICK_ACTIONS.length],
    ['   ', QUICK_ACTIONS.length],
    ['xyzzy', 0],
    ['GIT', 4],
  ])('query %j shows %i rows', (q, n) => {
    expect(filterActions(q)).toHaveLength(n);
  });

  it('"c" matches the shortcut of "Commit erstellen" and every row with a "c" in its texts, grouped by category', () => {
    const ids = filterActions('c').map((a) => a.id);
    expect(ids).toContain('commit');
    const expected = QUICK_ACTIONS.filter((a) => `${a.label} ${a.description}`.toLowerCase().includes('c') || a.shortcut === 'C' || a.category.includes('c'));
    expect(new Set(ids)).toEqual(new Set(expected.map((a) => a.id)));
    expect(filterActions('n').map((a) => a.category)).toEqual([...filterActions('n').map((a) => a.category)].sort(
      (x, y) => ['build', 'git', 'session', 'navigation', 'voice', 'tools'].indexOf(x) - ['build', 'git', 'session', 'navigation', 'voice', 'tools'].indexOf(y),
    ));
  });
});

describe('dropped files', () => {
  const file = (name: string, bytes: number, type = 'text/plain') => new File(['a'.repeat(bytes)], name, { type });

  it.each([
    [500000, '📎 **big.ts** (488.3 KB)\n```typescript\n'],
    [500001, '📎 **big.ts** (488.3 KB) — Datei zu groß für direkten Chat (max 500KB). Bitte über Dateipfad referenzieren.'],
  ])('a text file of %i bytes', async (bytes, start) => {
    const text = (await droppedFilesText([file('big.ts', bytes)]))!;
    expect(text.startsWith('Ich habe dir Datei in den Chat gezogen. Analysiere bitte:\n\n' + start)).toBe(true);
  });

  it('two files are counted and joined; an image is inlined; an unknown extension is kept as it is', async () => {
    const text = (await droppedFilesText([file('Notiz.TXT', 3), file('bild.png', 4, 'image/png')]))!;
    expect(text).toBe(
      'Ich habe dir 2 Dateien in den Chat gezogen. Analysiere bitte:\n\n' +
        '📎 **Notiz.TXT** (3 B)\n```TXT\naaa\n```\n\n---\n\n' +
        '📎 **bild.png** (4 B, image/png)\n\n![bild.png](data:image/png;base64,YWFhYQ==)',
    );
    expect(await droppedFilesText([])).toBeNull();
  });
});
