// The knowledge panel's state against the bridge's test double: what the connection test loads,
// searching and listing, the newest list winning, failures keeping what is shown, and saving.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { KnowledgeRecord } from '$lib/bridge';
import { KnowledgeBrowser } from '../../../src/panels/memory/knowledge_browser.svelte';

const record = (id: number, over: Partial<KnowledgeRecord> = {}): KnowledgeRecord => ({
  id, category: 'pattern', title: `Eintrag ${id}`, content: `Inhalt ${id}`, tags: null, priority: 2, status: 'active',
  related_ids: null, source: null, created_at: '2026-12-01 10:00:00', updated_at: '2026-12-02 11:00:00', ...over,
});

let shell: FakeVelmora;
let errors: unknown[][];

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args));
  shell = installFakeVelmora()
    .reply('test_knowledge_connection', 'MySQL 10.11 verbunden')
    .reply('get_knowledge_categories', [{ name: 'pattern', count: 2 }, { name: 'fints', count: 1 }])
    .reply('get_recent_knowledge', (a) => (a.category === 'fints' ? [record(3, { category: 'fints' })] : [record(1), record(2)]))
    .reply('search_knowledge', () => [{ entry: record(2), relevance: 4.25 }]);
});

afterEach(() => {
  delete window.__VELMORA__;
});

const commandNames = () => shell.calls.map((c) => c.name);

describe('connection', () => {
  it('a working connection loads the categories, then the recent entries of all categories', async () => {
    const b = new KnowledgeBrowser();
    await b.start();
    expect(b.connection).toBe('connected');
    expect(commandNames()).toEqual(['test_knowledge_connection', 'get_knowledge_categories', 'get_recent_knowledge']);
    expect(shell.callsOf('get_recent_knowledge')).toEqual([{ limit: 10, category: null }]);
    expect(b.categories.map((c) => c.name)).toEqual(['pattern', 'fints']);
    expect(b.results.map((r) => [r.entry.id, r.relevance])).toEqual([[1, 0], [2, 0]]);
  });

  it('offline: only the test runs; retrying repeats only the test, and its success loads nothing', async () => {
    shell.fail('test_knowledge_connection', "Can't connect to server on '127.0.0.1' (111)");
    const b = new KnowledgeBrowser();
    await b.start();
    expect([b.connection, b.connectionError]).toEqual(['offline', "Can't connect to server on '127.0.0.1' (111)"]);
    expect(errors[0][0]).toBe('❌ Wissensbasis-Verbindung fehlgeschlagen:');

    shell.reply('test_knowledge_connection', 'ok');
    await b.retry();
    expect(b.connection).toBe('connected');
    expect(commandNames()).toEqual(['test_knowledge_connection', 'test_knowledge_connection']);
    expect([b.categories, b.results]).toEqual([[], []]);
  });
});

describe('listing and searching', () => {
  it('blank search lists recent entries; text searches in the chosen category; "Alle" clears it', async () => {
    const b = new KnowledgeBrowser();
    await b.start();
    await b.chooseCategory('fints');
    expect(shell.callsOf('get_recent_knowledge').at(-1)).toEqual({ limit: 10, category: 'fints' });
    expect(b.results.map((r) => r.entry.id)).toEqual([3]);

    b.searchText = '   ';
    await b.search();
    expect(shell.callsOf('search_knowledge')).toEqual([]);
    expect(shell.callsOf('get_recent_knowledge').at(-1)).toEqual({ limit: 10, category: 'fints' });

    b.searchText = 'docker netz';
    await b.search();
    expect(shell.callsOf('search_knowledge')).toEqual([{ query: 'docker netz', category: 'fints', limit: 20 }]);
    expect(b.results).toEqual([{ entry: record(2), relevance: 4.25 }]);

    await b.chooseCategory(null);
    expect(shell.callsOf('get_recent_knowledge').at(-1)).toEqual({ limit: 10, category: null });
  });

  it('a list load that finishes after a newer one does not replace it', async () => {
    const b = new KnowledgeBrowser();
    await b.start();
    let releaseRecent!: () => void;
    shell.reply('get_recent_knowledge', () => new Promise((r) => (releaseRecent = () => r([record(9)]))));
    const slow = b.chooseCategory('pattern');
    await vi.waitFor(() => expect(releaseRecent).toBeTypeOf('function'));
    expect(b.loading).toBe(true);
    b.searchText = 'docker';
    await b.search();
    expect(b.loading).toBe(false);
    releaseRecent();
    await slow;
    expect(b.results.map((r) => r.entry.id)).toEqual([2]);
    expect(b.loading).toBe(false);
  });

  it('failures are logged and keep the list and categories', async () => {
    const b = new KnowledgeBrowser();
    await b.start();
    shell.fail('search_knowledge', 'Lost connection').fail('get_recent_knowledge', 'weg').fail('get_knowledge_categories', 'weg');
    b.searchText = 'docker';
    await b.search();
    expect(b.listError).toBe('Suche fehlgeschlagen: Lost connection');
    await b.chooseCategory('fints');
    expect(b.listError).toBe('Laden fehlgeschlagen: weg');
    await b.loadCategories();
    expect(errors.map((e) => e[0])).toEqual(['Suchfehler:', 'Fehler beim Laden:', 'Fehler beim Laden der Kategorien:']);
    expect(b.results.map((r) => r.entry.id)).toEqual([1, 2]);
    expect(b.categories).toHaveLength(2);
    expect(b.loading).toBe(false);
    // The next good load takes the message away.
    shell.reply('get_recent_knowledge', []);
    await b.chooseCategory(null);
    expect(b.listError).toBe('');
  });
});

describe('saving', () => {
  it('sends the form, then resets it, closes it and reloads categories and recent entries', async () => {
    const b = new KnowledgeBrowser();
    await b.start();
    shell.reply('save_knowledge', 42);
    b.openForm();
    Object.assign(b.form, { title: 'Docker-Netz', content: '`docker network ls`', tags: '', category: 'setup', priority: 1 });
    shell.calls.length = 0;
    await b.save();
    expect(shell.callsOf('save_knowledge')).toEqual([
      { entry: { category: 'setup', title: 'Docker-Netz', content: '`docker network ls`', tags: null, priority: 1, source: 'Velmora' } },
    ]);
    expect(commandNames()).toEqual(['save_knowledge', 'get_knowledge_categories', 'get_recent_knowledge']);
    expect(b.formOpen).toBe(false);
    expect(b.form).toEqual({ category: 'pattern', title: '', content: '', tags: '', priority: 2, source: 'Velmora' });
  });

  it('a failed save keeps the form open with what was typed; a blank title sends nothing', async () => {
    const b = new KnowledgeBrowser();
    await b.start();
    shell.fail('save_knowledge', 'Duplicate entry');
    b.openForm();
    Object.assign(b.form, { title: 'T', content: 'C' });
    await b.save();
    expect(errors.at(-1)).toEqual(['Fehler beim Speichern:', 'Duplicate entry']);
    expect([b.formOpen, b.form.title, b.saving]).toEqual([true, 'T', false]);
    expect(b.saveError).toBe('Speichern fehlgeschlagen: Duplicate entry');

    b.form.title = '  ';
    await b.save();
    expect(shell.callsOf('save_knowledge')).toHaveLength(1);
  });
});
