// Context and memory in the real program: sticky rows and their structure, the "set-context" line the
// stand-in bridge daemon receives, the project switch's row, file mentions below the working
// directory, the compaction archive, memory entries and issue detection.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './lib/harness.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('context and memory', () => {
  let app;
  let work;
  let requestLog;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velmora-e2e-context-'));
    requestLog = join(work, 'requests.log');
    app = await launch({ env: { VELMORA_TEST_BRIDGE_LOG: requestLog } });
    await app.waitForPage();
  });
  after(async () => {
    // quit() also ends the daemon this suite started (it outlives the program by design).
    if (app) await app.quit();
    rmSync(work, { recursive: true, force: true });
  });

  test('sticky rows are listed by priority, structured, and sent once as set-context', async () => {
    await app.invokeOk('set_sticky_context', { key: 'rule:1', value: 'Niemals main direkt ändern', priority: 4 });
    await app.invokeOk('set_sticky_context', { key: 'user_info', value: 'Jan, Backend', priority: 1 });
    await app.invokeOk('set_sticky_context', { key: 'cred:db', value: JSON.stringify({ name: 'MariaDB', host: 'db.local', db_or_path: 'app' }) });
    await app.invokeOk('set_sticky_context', { key: 'cred:kaputt', value: 'kein json', priority: 3 });
    await app.waitForLine(/^📌 Sticky Context gesetzt: cred:kaputt$/);
    assert.deepEqual(await app.invokeOk('list_sticky_context'), [
      ['user_info', 'Jan, Backend', 1],
      ['cred:db', JSON.stringify({ name: 'MariaDB', host: 'db.local', db_or_path: 'app' }), 2],
      ['cred:kaputt', 'kein json', 3],
      ['rule:1', 'Niemals main direkt ändern', 4],
    ]);
    assert.deepEqual(await app.invokeOk('get_sticky_context'), {
      user_info: 'Jan, Backend',
      active_credentials: [{ name: 'MariaDB', host: 'db.local', db_or_path: 'app', inject_pattern: null }],
      current_project: null,
      critical_rules: ['Niemals main direkt ändern'],
    });
    await app.invokeOk('save_memory_entry', {
      entry: { id: 'm1', category: 'Preference', key: 'sprache', value: 'Deutsch', sticky: true, auto_load: true, use_count: 0 },
    });

    // The daemon is started on demand from the stand-in script at the test bridge path.
    mkdirSync(dirname(app.paths.bridgeScript), { recursive: true });
    copyFileSync(join(repo, 'scripts', 'claude-bridge.js'), app.paths.bridgeScript);
    const expected =
      '<critical-context>\n**User:** Jan, Backend\n**Verfügbare Zugänge (NICHT nachfragen!):**\n- MariaDB: db.local / app\n' +
      '**Kritische Regeln:**\n- Niemals main direkt ändern\n</critical-context>' +
      '\n\n## Persistentes Gedächtnis\n- **sprache** (Preference): "Deutsch"\n';
    const status = await app.invokeOk('init_sticky_context');
    assert.deepEqual(status, {
      loaded: true,
      entries: 4,
      estimated_tokens: Math.floor(Buffer.byteLength(expected) / 4),
      has_user_info: true,
      has_project: false,
      credentials_count: 2,
      rules_count: 1,
    });
    await app.waitForLine(new RegExp(`^✅ Sticky Context geladen: 4 Einträge, ~${status.estimated_tokens} Token \\(inkl. proaktive Hints\\)$`));

    let sent;
    for (let i = 0; i < 200 && !sent; i++) {
      if (existsSync(requestLog))
        sent = readFileSync(requestLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).find((r) => r.command === 'set-context');
      if (!sent) await sleep(50);
    }
    assert.ok(sent, 'no set-context line reached the daemon');
    assert.equal(sent.context, expected);
    assert.match(sent.id, /^req-\d+$/);
  });

  test("the project switch's row renders as the current project", async () => {
    await app.invokeOk('save_project', {
      project: {
        id: 'p1', name: 'Werkbank', working_dir: '/home/u/werkbank', claude_md_path: null, description: null,
        last_used: '2026-01-01T00:00:00Z', created_at: '2026-01-01T00:00:00Z', session_count: 0,
      },
    });
    await app.invokeOk('switch_project', { projectId: 'p1' });
    const full = await app.invokeOk('get_full_context', { sessionId: null });
    assert.ok(full.includes('**Projekt:** Werkbank (Phase: unbekannt)\n**Arbeitsverzeichnis:** /home/u/werkbank\n'), full);
    assert.equal((await app.invokeOk('get_sticky_context')).current_project.working_dir, '/home/u/werkbank');
    assert.deepEqual(await app.invokeOk('remove_sticky_context', { key: 'project:current' }), null);
  });

  test('file mentions: search, resolve and read below the working directory', async () => {
    const tree = join(work, 'tree');
    for (const [p, text] of [
      ['src/main.rs', 'fn main() {\n    println!("hallo");\n}\n'],
      ['lib/domain.rs', 'x'],
      ['node_modules/m/main.rs', 'x'],
    ]) {
      mkdirSync(dirname(join(tree, p)), { recursive: true });
      writeFileSync(join(tree, p), text);
    }
    assert.equal(spawnSync('mkfifo', [join(tree, 'pipe')]).status, 0);
    await app.invokeOk('set_setting', { key: 'working_dir', value: tree });

    assert.deepEqual(await app.invokeOk('fuzzy_search_files', { query: 'MAIN' }), [
      { name: 'main.rs', path: 'src/main.rs', full_path: join(tree, 'src/main.rs') },
      { name: 'domain.rs', path: 'lib/domain.rs', full_path: join(tree, 'lib/domain.rs') },
    ]);
    assert.deepEqual(await app.invokeOk('fuzzy_search_files', { query: '' }), []);
    const resolved = await app.invokeOk('resolve_file_path', { relativePath: 'src/main.rs' });
    assert.equal(resolved, join(tree, 'src/main.rs'));
    assert.deepEqual(await app.invoke('resolve_file_path', { relativePath: 'src/nein.rs' }), {
      ok: false, error: 'Datei nicht gefunden: src/nein.rs',
    });
    assert.equal(await app.invokeOk('read_file_content', { filePath: resolved, lineRange: '2-3' }), '    println!("hallo");\n}');
    assert.equal(await app.invokeOk('read_file_content', { filePath: resolved }), 'fn main() {\n    println!("hallo");\n}\n');
    // A FIFO is refused at once instead of hanging the task.
    assert.deepEqual(await app.invoke('read_file_content', { filePath: join(tree, 'pipe'), lineRange: null }), {
      ok: false, error: 'Datei lesen fehlgeschlagen: Keine reguläre Datei',
    });
  });

  test('compaction archive, memory summary and issue detection', async () => {
    const messages = [
      { role: 'user', content: 'Entscheidung: SQLite für den Speicher\nTODO: Migration schreiben' },
      { role: 'assistant', content: 'Siehe (docs/plan.md) und `src/db.rs`' },
    ];
    const extracted = await app.invokeOk('extract_context_before_compacting', { sessionId: 's1', messagesJson: JSON.stringify(messages) });
    assert.deepEqual(extracted.decisions, [{ topic: 'Architektur', decision: 'Entscheidung: SQLite für den Speicher', reason: null }]);
    assert.deepEqual(extracted.open_questions, ['TODO: Migration schreiben']);
    assert.deepEqual(extracted.mentioned_files, ['docs/plan.md', 'src/db.rs']);
    await app.waitForLine(/^📦 Kontext extrahiert: 1 Entscheidungen, 1 TODOs, 2 Dateien$/);
    assert.deepEqual(await app.invokeOk('get_project_context', { sessionId: 's1' }), {
      claude_md_summary: null,
      decisions: extracted.decisions,
      open_todos: ['TODO: Migration schreiben'],
      key_insights: [],
    });
    const bad = await app.invoke('extract_context_before_compacting', { sessionId: 's1', messagesJson: '{"a":1}' });
    assert.equal(bad.ok, false);

    assert.deepEqual(await app.invokeOk('load_memory'), { total: 1, sticky: 1, by_category: { Preference: 1 } });
    await app.invokeOk('save_pattern', {
      pattern: {
        id: 'perm', name: 'Rechte', description: 'd', trigger: 'Permission Denied', old_approach: 'a',
        new_approach: 'sudo vermeiden', reason: 'r', occurrence_count: 1, auto_corrected: false,
        created_at: 't', updated_at: 't',
      },
    });
    const found = await app.invokeOk('detect_issue', { errorMessage: 'bash: /etc/x: permission denied', context: 'Bash' });
    assert.equal(found.id, 'perm');
    assert.equal(found.trigger, 'Permission Denied');
    assert.equal(await app.invokeOk('detect_issue', { errorMessage: 'alles gut', context: 'Bash' }), null);
  });
});
