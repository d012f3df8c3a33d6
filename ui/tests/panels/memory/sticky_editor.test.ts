// The context panel's state against the bridge's test double: loading rows then the full text,
// saving and removing with a reload, and failures that change nothing shown.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { StickyRow } from '$lib/bridge';
import { StickyEditor } from '../../../src/panels/memory/sticky_editor.svelte';

let shell: FakeVelmora;
let rows: StickyRow[];
let errors: unknown[][];

beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args));
  rows = [['user_info', 'Lena', 1]];
  shell = installFakeVelmora()
    .reply('list_sticky_context', () => rows)
    .reply('get_full_context', () => rows.map((r) => r[1]).join('\n'))
    .reply('set_sticky_context', (a) => {
      rows = [...rows.filter((r) => r[0] !== a.key), [a.key, a.value, a.priority ?? 2]];
      return null;
    })
    .reply('remove_sticky_context', (a) => {
      rows = rows.filter((r) => r[0] !== a.key);
      return null;
    });
});

afterEach(() => {
  delete window.__VELMORA__;
});

it('loads the rows, then the full context of no session', async () => {
  const e = new StickyEditor();
  await e.load();
  expect(shell.calls.map((c) => [c.name, c.args])).toEqual([['list_sticky_context', {}], ['get_full_context', { sessionId: null }]]);
  expect([e.rows, e.fullContext, e.loading]).toEqual([[['user_info', 'Lena', 1]], 'Lena', false]);
});

it('saves the built row, resets and closes the form, and reloads', async () => {
  const e = new StickyEditor();
  await e.load();
  e.formOpen = true;
  Object.assign(e.form, { type: 'rule', key: '', value: 'Kein force push', priority: 1 });
  await e.save(() => 1700000000000);
  expect(shell.callsOf('set_sticky_context')).toEqual([{ key: 'rule:1700000000000', value: 'Kein force push', priority: 1 }]);
  expect([e.formOpen, e.form.value, e.form.type]).toEqual([false, '', 'rule']);
  expect(e.rows.map((r) => r[0])).toEqual(['user_info', 'rule:1700000000000']);
  expect(e.fullContext).toBe('Lena\nKein force push');

  await e.remove('user_info');
  expect(shell.callsOf('remove_sticky_context')).toEqual([{ key: 'user_info' }]);
  expect(e.rows.map((r) => r[0])).toEqual(['rule:1700000000000']);
});

it('failures are logged and keep rows, text and form', async () => {
  const e = new StickyEditor();
  await e.load();
  shell.fail('set_sticky_context', 'gesperrt').fail('remove_sticky_context', 'gesperrt');
  e.formOpen = true;
  e.form.value = 'Regel';
  await e.save();
  await e.remove('user_info');
  shell.fail('get_full_context', 'weg');
  await e.load();
  expect(errors.map((x) => x[0])).toEqual(['Fehler beim Speichern:', 'Fehler beim Löschen:', 'Fehler beim Laden:']);
  expect([e.formOpen, e.form.value, e.fullContext, e.loading]).toEqual([true, 'Regel', 'Lena', false]);
  expect(e.rows).toEqual([['user_info', 'Lena', 1]]);
});
