// The local store in the real program: argument errors as the shell words them, a chat session
// created, its messages saved and loaded back, and a setting that survives a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, withApp } from './lib/harness.mjs';

describe('local store', () => {
  let app;

  before(async () => {
    app = await launch();
    await app.waitForPage();
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('opens velmora.db in the data directory at start', async () => {
    const file = join(app.dataDir, 'velmora.db');
    await app.waitForLine(new RegExp(`^📦 Datenbank: "${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}"$`));
    assert.ok(existsSync(file));
  });

  test('argument errors are answered by the shell, nothing runs', async () => {
    const cases = [
      ['get_setting', { Key: 'x' }, 'invalid args `key` for command `get_setting`: missing required key `key`'],
      ['list_sessions', { limit: '5' }, 'invalid args `limit` for command `list_sessions`: invalid type: string "5", expected u64'],
      ['list_sessions', { limit: -1 }, 'invalid args `limit` for command `list_sessions`: invalid value: integer `-1`, expected u64'],
      ['set_setting', { key: 'k', value: null }, 'invalid args `value` for command `set_setting`: missing required key `value`'],
    ];
    for (const [name, args, error] of cases) assert.deepEqual(await app.invoke(name, args), { ok: false, error }, name);
    // Defaults: an empty object and a null limit both list.
    assert.deepEqual(await app.invoke('list_sessions', {}), { ok: true, value: [] });
    assert.deepEqual(await app.invoke('list_sessions', { limit: null }), { ok: true, value: [] });
    // Extra keys next to the expected id are ignored.
    assert.deepEqual(await app.invoke('get_session', { id: 'nope', extra: true, Id: 'x' }), { ok: true, value: null });
  });

  test('a session is created, its messages saved and loaded back in time order', async () => {
    const created = await app.invoke('create_session', { title: 'Erste Sitzung', workingDir: '/home/u/projekt' });
    assert.equal(created.ok, true, JSON.stringify(created));
    const s = created.value;
    // (Key order does not survive the WebDriver transport; the unit tests check it.)
    assert.deepEqual(Object.keys(s).sort(), [
      'claude_session_id', 'cost_usd', 'created_at', 'id', 'last_message', 'message_count', 'status', 'title',
      'token_input', 'token_output', 'updated_at', 'working_dir',
    ]);
    assert.equal(s.status, 'active');
    assert.match(s.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d$/);
    await app.waitForLine(new RegExp(`^📝 Neue Session: Erste Sitzung \\(${s.id}\\)$`));
    assert.deepEqual((await app.invoke('get_active_session')).value, s);

    const messages = [
      { id: 'm2', session_id: s.id, role: 'assistant', content: 'Antwort mit Ümlauten ✓', model: 'opus', agent_id: null, timestamp: '2026-04-27T10:00:02.000Z' },
      { id: 'm1', session_id: s.id, role: 'user', content: 'Frage', model: null, agent_id: null, timestamp: '2026-04-27T10:00:01.000Z' },
    ];
    for (const message of messages) assert.deepEqual(await app.invoke('save_message', { message }), { ok: true, value: null });
    const loaded = await app.invoke('load_messages', { sessionId: s.id });
    assert.deepEqual(loaded, { ok: true, value: [messages[1], messages[0]] });

    const orphan = await app.invoke('save_message', { message: { ...messages[0], id: 'm3', session_id: 'keine' } });
    assert.deepEqual(orphan, { ok: false, error: 'FOREIGN KEY constraint failed' });

    const listed = await app.invoke('list_sessions', { workingDir: '/home/u/projekt' });
    assert.deepEqual(listed.value.map((x) => x.id), [s.id]);
  });
});

describe('settings across a restart', () => {
  test('a stored setting is read back by the next start', async () => {
    const data = mkdtempSync(join(tmpdir(), 'velmora-e2e-db-data-'));
    try {
      const env = { XDG_DATA_HOME: data };
      await withApp({ env }, async (app) => {
        await app.waitForPage();
        assert.deepEqual(await app.invoke('get_setting', { key: 'working_dir' }), { ok: true, value: null });
        assert.deepEqual(await app.invoke('set_setting', { key: 'working_dir', value: '/home/u/code' }), { ok: true, value: null });
      });
      await withApp({ env }, async (app) => {
        await app.waitForPage();
        assert.deepEqual(await app.invoke('get_setting', { key: 'working_dir' }), { ok: true, value: '/home/u/code' });
        assert.deepEqual(await app.invoke('get_all_settings'), { ok: true, value: [['working_dir', '/home/u/code']] });
      });
    } finally {
      rmSync(data, { recursive: true, force: true });
    }
  });
});
