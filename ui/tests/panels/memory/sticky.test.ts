// Sticky-context rows: the key and value a form entry is stored under, how stored rows are shown,
// and the token estimate.
import { describe, expect, it } from 'vitest';
import type { StickyRow } from '$lib/bridge';
import { canSaveSticky, emptyStickyForm, estimateTokens, stickyRowView, stickyToSave, type StickyForm } from '../../../src/panels/memory/sticky';

const NOW = 1766000000123;

describe('saving a form entry', () => {
  it.each<[string, Partial<StickyForm>, { key: string; value: string | object }]>([
    ['user info keeps its fixed key', { type: 'user_info', key: 'ignoriert', value: 'Lena, Elektrikerin' }, { key: 'user_info', value: 'Lena, Elektrikerin' }],
    ['a credential without a name', { type: 'cred', key: '  ', value: 'db.example.org' },
      { key: 'cred:default', value: { name: 'Unbenannt', host: 'db.example.org', db_or_path: null, inject_pattern: null } }],
    ['a named credential', { type: 'cred', key: 'prod-db', value: '10.0.0.5' },
      { key: 'cred:prod-db', value: { name: 'prod-db', host: '10.0.0.5', db_or_path: null, inject_pattern: null } }],
    ['a project without an id is the current project', { type: 'project', key: '', value: 'Werkbank' },
      { key: 'project:current', value: { id: 'default', name: 'Werkbank', current_phase: null, working_dir: null } }],
    ['a project with an id', { type: 'project', key: 'wb', value: 'Werkbank' },
      { key: 'project:wb', value: { id: 'wb', name: 'Werkbank', current_phase: null, working_dir: null } }],
    ['a rule without a name gets the time in ms', { type: 'rule', key: '', value: 'Kein force push' }, { key: `rule:${NOW}`, value: 'Kein force push' }],
    ['a named rule', { type: 'rule', key: 'keine-force-push', value: 'Kein force push' }, { key: 'rule:keine-force-push', value: 'Kein force push' }],
  ])('%s', (_, over, expected) => {
    const saved = stickyToSave({ ...emptyStickyForm(), priority: 3, ...over }, NOW);
    expect(saved.key).toBe(expected.key);
    expect(saved.priority).toBe(3);
    if (typeof expected.value === 'string') expect(saved.value).toBe(expected.value);
    else expect(JSON.parse(saved.value)).toEqual(expected.value);
  });

  it('starts as a rule of priority 2 and needs a value that is not blank', () => {
    expect(emptyStickyForm()).toEqual({ type: 'rule', key: '', value: '', priority: 2 });
    expect(canSaveSticky({ ...emptyStickyForm(), value: ' \n' })).toBe(false);
    expect(canSaveSticky({ ...emptyStickyForm(), value: 'x' })).toBe(true);
  });
});

describe('showing a stored row', () => {
  const long = 'w'.repeat(120);
  it.each<[StickyRow, string, string, string]>([
    [['user_info', 'Lena, Elektrikerin', 1], '👤', 'User-Info', 'Lena, Elektrikerin'],
    [['rule:keine-force-push', 'Nie force push', 2], '⚠️', 'keine-force-push', 'Nie force push'],
    [['cred:db', JSON.stringify({ name: 'DB', host: 'db.local', db_or_path: 'app' }), 2], '🔑', 'db', 'db.local / app'],
    [['cred:mail', JSON.stringify({ name: 'Mail', host: 'mail.local', db_or_path: null }), 2], '🔑', 'mail', 'mail.local'],
    [['cred:kaputt', long, 3], '🔑', 'kaputt', `${'w'.repeat(100)}...`],
    [['cred:liste', '["a"]', 3], '🔑', 'liste', '["a"]'],
    [['project:current', JSON.stringify({ id: 'p', name: 'Werkbank', current_phase: 'Test' }), 2], '📁', 'current', 'Werkbank (Test)'],
    [['project:x', JSON.stringify({ id: 'x', name: 'Ohne Phase', current_phase: null }), 2], '📁', 'x', 'Ohne Phase'],
    [['project:y', '{kein json', 2], '📁', 'y', '{kein json'],
    [['notiz', long, 4], '📌', 'notiz', `${'w'.repeat(100)}...`],
  ])('%j', (row, icon, name, line) => {
    expect(stickyRowView(row)).toEqual({ key: row[0], icon, name, priority: row[2], line });
  });
});

it('estimates one token per four characters, rounded up', () => {
  expect([estimateTokens(''), estimateTokens('abcd'), estimateTokens('abcde')]).toEqual([0, 1, 2]);
});
