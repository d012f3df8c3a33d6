// The memory, knowledge and context panels shown in the drawer: what they render from the
// backend's replies, the knowledge panel's Enter and Escape (an Escape that closes its detail or
// form leaves the drawer open and the agents running), the save form, and the sticky-context list.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { KnowledgeRecord, StickyRow } from '$lib/bridge';
import { activeKnowledgeHints } from '$lib/stores';
import Drawer from '../../../src/main-page/Drawer.svelte';
import { SECTIONS } from '../../../src/main-page/drawer';
import { escapeStops } from '../../../src/layout/startup';

const record = (id: number, over: Partial<KnowledgeRecord> = {}): KnowledgeRecord => ({
  id, category: 'pattern', title: `Eintrag ${id}`, content: `Inhalt ${id}`, tags: null, priority: 2, status: 'active',
  related_ids: null, source: null, created_at: '2026-12-01 10:00:00', updated_at: '2026-12-02 11:00:00', ...over,
});

let shell: FakeVelmora;
let onclose: Mock<() => void>;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  activeKnowledgeHints.set([]);
  onclose = vi.fn<() => void>();
  shell = installFakeVelmora()
    .reply('test_knowledge_connection', 'verbunden')
    .reply('get_knowledge_categories', [{ name: 'setup', count: 1 }, { name: 'fehler', count: 4 }])
    .reply('get_recent_knowledge', [
      record(1, { title: 'Markup', content: '<b>fett</b> und <img src=x onerror="alert(1)">', tags: 'html, test', source: 'Velmora', priority: 1 }),
      record(2, { category: 'fehler', content: 'x'.repeat(130) }),
    ])
    .reply('search_knowledge', [{ entry: record(2), relevance: 2.345 }]);
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

// The drawer loads a panel's code on its first showing, which takes a while in jsdom.
const LOAD = { timeout: 10_000 };
const memorySection = SECTIONS.find((s) => s.id === 'memory')!;
function showTab(tab: string) {
  return render(Drawer, { section: memorySection, tab, onselect: () => {}, onclose });
}
const key = (target: EventTarget, k: string, init: KeyboardEventInit = {}) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));

describe('knowledge panel', () => {
  it('lists entries as text, opens the detail; Escape closes only the detail, the next one the drawer', async () => {
    showTab('knowledge');
    const rows = await screen.findAllByTestId('knowledge-result', {}, LOAD);
    expect(screen.getByTestId('knowledge-badge').textContent).toBe('Verbunden');
    expect([...document.querySelectorAll('.chip')].map((c) => c.textContent!.trim())).toEqual(['Alle', '⚙️ setup (1)', '📦 fehler (4)']);
    expect(rows[0].textContent).toContain('<b>fett</b>');
    expect(rows[0].querySelector('b, img')).toBeNull();
    expect(rows[0].textContent).toContain('02.12.26');
    expect(rows[0].textContent).toContain('html, test');
    expect(rows[1].textContent).toContain(`${'x'.repeat(100)}...`);

    await fireEvent.click(rows[0]);
    const detail = await screen.findByTestId('knowledge-detail');
    expect(detail.getAttribute('aria-label')).toBe('📋 Markup');
    for (const text of ['Kategorie:', 'Priorität:', 'Kritisch', 'Tags:', 'Quelle:', 'Velmora', 'Aktualisiert:', '02.12.26']) {
      expect(detail.textContent).toContain(text);
    }
    expect(within(detail).getByTestId('knowledge-detail-content').textContent).toBe('<b>fett</b> und <img src=x onerror="alert(1)">');
    expect(detail.querySelector('b, img')).toBeNull();

    // Handled by the panel: not taken by the drawer, and the layout's stop rule skips it.
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    await waitFor(() => expect(screen.queryByTestId('knowledge-detail')).toBeNull());
    expect(event.defaultPrevented).toBe(true);
    expect(escapeStops(event, true, document)).toBe(false);
    expect(onclose).not.toHaveBeenCalled();

    key(window, 'Escape');
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('a click outside the detail box closes it', async () => {
    showTab('knowledge');
    await fireEvent.click((await screen.findAllByTestId('knowledge-result', {}, LOAD))[1]);
    const detail = await screen.findByTestId('knowledge-detail');
    await fireEvent.click(detail);
    expect(screen.queryByTestId('knowledge-detail')).not.toBeNull();
    await fireEvent.click(detail.parentElement!);
    await waitFor(() => expect(screen.queryByTestId('knowledge-detail')).toBeNull());
  });

  it('Enter searches from the search field and the page, but not from the form, Shift+Enter or with the form open', async () => {
    showTab('knowledge');
    await screen.findAllByTestId('knowledge-result', {}, LOAD);
    const search = screen.getByTestId('knowledge-search') as HTMLInputElement;
    await fireEvent.input(search, { target: { value: 'docker' } });
    key(search, 'Enter');
    await waitFor(() => expect(shell.callsOf('search_knowledge')).toEqual([{ query: 'docker', category: null, limit: 20 }]));
    await waitFor(() => expect(screen.getAllByTestId('knowledge-result')).toHaveLength(1));
    expect(screen.getByTestId('knowledge-result').textContent).toContain('2.3');
    key(search, 'Enter', { shiftKey: true });
    key(document.body, 'Enter');
    await waitFor(() => expect(shell.callsOf('search_knowledge')).toHaveLength(2));

    await fireEvent.click(screen.getByText('💡 Das merken'));
    const title = await screen.findByTestId('knowledge-form-title');
    key(title, 'Enter');
    key(search, 'Enter');
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.callsOf('search_knowledge')).toHaveLength(2);
    expect(screen.queryByTestId('knowledge-form')).not.toBeNull();
  });

  it('the save form stays disabled for blanks, saves, closes and reloads; Escape closes it, keeping the drawer', async () => {
    shell.reply('save_knowledge', 77);
    showTab('knowledge');
    await screen.findAllByTestId('knowledge-result', {}, LOAD);
    await fireEvent.click(screen.getByText('💡 Das merken'));
    const form = await screen.findByTestId('knowledge-form');
    expect(form.getAttribute('aria-label')).toBe('💡 Neues Wissen speichern');
    const save = within(form).getByText('💾 Speichern') as HTMLButtonElement;
    expect((within(form).getByTestId('knowledge-form-category') as HTMLSelectElement).value).toBe('pattern');
    expect([...form.querySelectorAll('[data-testid="knowledge-form-priority"] option')].map((o) => o.textContent)).toEqual([
      '1 - Kritisch', '2 - Hoch', '3 - Normal', '4 - Niedrig',
    ]);

    await fireEvent.input(within(form).getByTestId('knowledge-form-title'), { target: { value: '   ' } });
    await fireEvent.input(within(form).getByTestId('knowledge-form-content'), { target: { value: 'Inhalt' } });
    expect(save.disabled).toBe(true);
    key(within(form).getByTestId('knowledge-form-content'), 'Escape');
    await waitFor(() => expect(screen.queryByTestId('knowledge-form')).toBeNull());
    expect(onclose).not.toHaveBeenCalled();

    await fireEvent.click(screen.getByText('💡 Das merken'));
    const again = await screen.findByTestId('knowledge-form');
    await fireEvent.input(within(again).getByTestId('knowledge-form-title'), { target: { value: 'Docker-Netz' } });
    await fireEvent.change(within(again).getByTestId('knowledge-form-priority'), { target: { value: '3' } });
    const enabled = within(again).getByText('💾 Speichern') as HTMLButtonElement;
    expect(enabled.disabled).toBe(false);
    shell.calls.length = 0;
    await fireEvent.click(enabled);
    await waitFor(() => expect(screen.queryByTestId('knowledge-form')).toBeNull());
    expect(shell.callsOf('save_knowledge')).toEqual([
      { entry: { category: 'pattern', title: 'Docker-Netz', content: 'Inhalt', tags: null, priority: 3, source: 'Velmora' } },
    ]);
    await waitFor(() => expect(shell.calls.map((c) => c.name)).toEqual(['save_knowledge', 'get_knowledge_categories', 'get_recent_knowledge']));
  });

  it('offline shows only the failure, its text and the retry button', async () => {
    shell.fail('test_knowledge_connection', "Can't connect to server on '127.0.0.1' (111)");
    activeKnowledgeHints.set([{ id: 5, title: 'Hinweis', content: 'c', category: 'setup' }]);
    showTab('knowledge');
    const offline = await screen.findByTestId('knowledge-offline', {}, LOAD);
    const badge = screen.getByTestId('knowledge-badge');
    expect([badge.textContent, badge.getAttribute('title')]).toEqual(['Offline', "Can't connect to server on '127.0.0.1' (111)"]);
    expect(offline.textContent).toContain('Verbindung zur Wissensbasis fehlgeschlagen.');
    expect(offline.textContent).toContain("Can't connect to server on '127.0.0.1' (111)");
    expect(within(offline).getByText('🔄 Erneut verbinden')).toBeTruthy();
    for (const id of ['knowledge-search', 'knowledge-results', 'knowledge-hints']) expect(screen.queryByTestId(id)).toBeNull();
    expect(screen.queryByText('💡 Das merken')).toBeNull();
  });

  it('shows the active hints with their content cut at 150 characters; ✕ empties the store', async () => {
    activeKnowledgeHints.set([{ id: 5, title: 'Port belegt', content: 'p'.repeat(160), category: 'setup' }]);
    showTab('knowledge');
    const hints = await screen.findByTestId('knowledge-hints', {}, LOAD);
    expect(hints.textContent).toContain('Aktive Hints');
    expect(hints.textContent).toContain('⚙️ Port belegt');
    expect(hints.textContent).toContain(`${'p'.repeat(150)}...`);
    await fireEvent.click(within(hints).getByLabelText('Hints leeren'));
    expect(get(activeKnowledgeHints)).toEqual([]);
    await waitFor(() => expect(screen.queryByTestId('knowledge-hints')).toBeNull());
  });
});

describe('context panel', () => {
  let rows: StickyRow[];
  beforeEach(() => {
    rows = [
      ['user_info', 'Lena, Elektrikerin', 1],
      ['cred:db', JSON.stringify({ name: 'DB', host: 'db.local', db_or_path: 'app' }), 2],
      ['rule:keine-force-push', 'Nie force push', 3],
    ];
    shell
      .reply('list_sticky_context', () => rows)
      .reply('get_full_context', () => (rows.length ? 'x'.repeat(9) : ''))
      .reply('remove_sticky_context', (a) => {
        rows = rows.filter((r) => r[0] !== a.key);
        return null;
      })
      .reply('set_sticky_context', () => null);
  });

  it('lists the rows, estimates the tokens, previews the text and removes a row', async () => {
    showTab('context');
    await waitFor(() => expect(screen.getAllByTestId('sticky-row')).toHaveLength(3), LOAD);
    const shown = screen.getAllByTestId('sticky-row').map((r) => r.textContent!.replace(/\s+/g, ' ').trim());
    expect(shown).toEqual(['👤 User-Info P1 ✕ Lena, Elektrikerin', '🔑 db P2 ✕ db.local / app', '⚠️ keine-force-push P3 ✕ Nie force push']);
    expect(document.querySelectorAll('.priority.critical')).toHaveLength(1);
    expect(screen.getByTestId('context-tokens').textContent).toBe('~3 Token');

    await fireEvent.click(screen.getByText('👁️ Vorschau'));
    expect(screen.getByTestId('context-preview').textContent).toBe('x'.repeat(9));
    await fireEvent.click(screen.getByText('📝 Liste'));

    for (const [i, key] of ['cred:db', 'rule:keine-force-push', 'user_info'].entries()) {
      await fireEvent.click(within(document.querySelector(`[data-key="${key}"]`)!).getByLabelText('Entfernen'));
      // The list shows "Lade..." while it reloads, then the rows left.
      await waitFor(() => expect(screen.queryAllByTestId('sticky-row')).toHaveLength(2 - i), { timeout: 5000 });
      await waitFor(() => expect(screen.queryByText('Lade...')).toBeNull());
    }
    expect(shell.callsOf('remove_sticky_context').map((a) => a.key)).toEqual(['cred:db', 'rule:keine-force-push', 'user_info']);
    expect(screen.getByTestId('context-panel').textContent).toContain('Noch keine Einträge. Füge kritische Informationen hinzu,');
    await fireEvent.click(screen.getByText('👁️ Vorschau'));
    expect(screen.getByTestId('context-preview').textContent).toBe('(Kein Context konfiguriert)');
  });

  it('the form labels its fields by type and saves a credential', async () => {
    showTab('context');
    await screen.findAllByTestId('sticky-row', {}, LOAD);
    await fireEvent.click(screen.getByText('+ Eintrag hinzufügen'));
    const form = await screen.findByTestId('sticky-form');
    const labels = () => [...form.querySelectorAll('label')].map((l) => l.firstChild!.textContent!.trim());
    expect(labels()).toEqual(['Typ', 'Name der Regel', 'Regel-Text', 'Priorität']);
    await fireEvent.change(within(form).getByTestId('sticky-form-type'), { target: { value: 'user_info' } });
    expect(labels()).toEqual(['Typ', 'User-Info', 'Priorität']);
    await fireEvent.change(within(form).getByTestId('sticky-form-type'), { target: { value: 'cred' } });
    expect(labels()[1]).toBe('Name des Zugangs');
    expect(labels()[2]).toMatch(/^Host \(z\.B\. .+\)$/);
    const save = within(form).getByText('💾 Speichern') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await fireEvent.input(within(form).getByTestId('sticky-form-value'), { target: { value: 'db.example.org' } });
    await fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId('sticky-form')).toBeNull());
    expect(shell.callsOf('set_sticky_context')).toEqual([
      { key: 'cred:default', value: JSON.stringify({ name: 'Unbenannt', host: 'db.example.org', db_or_path: null, inject_pattern: null }), priority: 2 },
    ]);
  });
});

describe('memory panel', () => {
  it('shows the figures and categories; a failed sync keeps them', async () => {
    shell.reply('load_memory', { total: 5, sticky: 2, by_category: { Critical: 1, Hook: 3, Sonstiges: 1 } });
    showTab('memory');
    await waitFor(() => expect(screen.getByTestId('memory-total').textContent).toBe('5'), LOAD);
    expect(screen.getByTestId('memory-sticky').textContent).toBe('2');
    expect(screen.getAllByTestId('memory-category').map((r) => r.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      '🔑 Critical 1', '🪝 Hook 3', '📦 Sonstiges 1',
    ]);
    expect(screen.getByTestId('memory-status').textContent).toMatch(/^Letzter Sync: \d{2}:\d{2}$/);

    shell.fail('load_memory', 'gesperrt');
    await fireEvent.click(screen.getByText('🔄 Jetzt synchronisieren'));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Fehler beim Laden:', 'gesperrt'));
    expect(screen.getByTestId('memory-total').textContent).toBe('5');
    expect(screen.getByTestId('memory-status').textContent).toMatch(/^Letzter Sync: /);
  });
});
