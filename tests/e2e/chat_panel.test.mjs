// The main window in the real program against the stand-in bridge daemon: a first start without
// sessions, the first message typed with the keyboard starting "Session …" and reaching the daemon,
// a first message in a project, switching sessions, the slash palette and a file mention expanded
// from the project's directory, and the drawer opened from the rail and closed with Escape. A failed
// Bash tool seen three times becomes one knowledge-base entry, against a private MariaDB (the suite
// runs itself again inside tests/knowledge/run-with-mariadb.sh for that part).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInsideMariadb } from './lib/inside_mariadb.mjs';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';

const thisFile = fileURLToPath(import.meta.url);
// Set for the run inside the private MariaDB's network namespace.
const insideKb = process.env.VELMORA_E2E_KB === '1';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const TAB = '\uE004';

describe('chat panel and main page', { skip: insideKb }, () => {
  let app;
  let daemon;
  let run;
  let projectDir;


  async function pressKey(key) {
    await app.webdriver('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
  }
  const click = (selector) => app.execute((s) => document.querySelector(s).click(), selector);
  const messageLines = () => daemon.requests('message');
  const sessionRows = () =>
    app.execute(() =>
      [...document.querySelectorAll('[data-testid="session-row"]')].map((r) => ({
        id: r.dataset.id,
        title: r.querySelector('.title').textContent,
        selected: r.classList.contains('selected'),
      })),
    );
  const turnOver = () => until('Turn beendet', () => app.execute(() => !document.querySelector('[aria-label="Aktive Agents stoppen"]')));

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
    projectDir = join(daemon.dir, 'projekt');
    mkdirSync(join(projectDir, 'docs'), { recursive: true });
    writeFileSync(join(projectDir, 'docs', 'notizen.md'), 'GEHEIMNIS-42\n');
  });

  after(async () => {
    await run?.quit();
  });

  test('a first start shows no sessions; the first typed message creates "Session …" and reaches the daemon', async () => {
    await until('leere Liste', () => app.execute(() => document.body.textContent.includes('Keine Sessions vorhanden.')));
    assert.equal(await app.execute(() => document.querySelector('[data-testid="project-bar"]').textContent.includes('Kein Projekt')), true);

    await app.type('[data-testid="chat-input"]', 'Hallo vom Test' + ENTER);
    // The row appears first and is selected a moment later: wait for both.
    const rows = await until('neue Session in der Liste, gewählt', async () => {
      const r = await sessionRows();
      return r.length === 1 && r[0].selected ? r : null;
    });
    assert.match(rows[0].title, /^Session \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
    await until('message-Zeile beim Daemon', () => messageLines().some((r) => r.message === 'Hallo vom Test'));
    await turnOver();

    const active = await app.invokeOk('get_active_session');
    assert.equal(active.id, rows[0].id);
    const stored = await until('beide Nachrichten gespeichert', async () => {
      const m = await app.invokeOk('load_messages', { sessionId: active.id });
      return m.length >= 2 ? m : null;
    });
    assert.deepEqual(stored.map((m) => m.role), ['user', 'assistant']);
    assert.equal(stored[0].content, 'Hallo vom Test');
  });

  test('a project saved in the database: its first message makes one session there that stays selected', async () => {
    await app.invokeOk('save_project', {
      project: { id: 'proj-e2e', name: 'E2E-Projekt', working_dir: projectDir, claude_md_path: null, description: null, last_used: new Date().toISOString(), created_at: new Date().toISOString(), session_count: 0 },
    });
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Sessions geladen', async () => (await sessionRows()).length === 1);
    await click('[data-testid="project-bar"]');
    await until('Projektzeile', () => app.execute(() => document.querySelectorAll('[data-testid="project-row"]').length === 1));
    await click('[data-testid="project-row"]');
    await until('Projekt gewählt, keine Sessions', () =>
      app.execute(() => document.body.textContent.includes('Keine Sessions vorhanden.') && document.querySelector('[data-testid="project-bar"]').textContent.includes('E2E-Projekt')),
    );
    assert.equal(await app.invokeOk('get_setting', { key: 'working_dir' }), projectDir);

    await app.type('[data-testid="chat-input"]', 'Erste Frage im Projekt' + ENTER);
    await until('message-Zeile beim Daemon', () => messageLines().some((r) => r.message === 'Erste Frage im Projekt'));
    await turnOver();
    const rows = await until('eine Session, gewählt', async () => {
      const r = await sessionRows();
      return r.length === 1 && r[0].selected ? r : null;
    });
    const sessions = await app.invokeOk('list_sessions', { workingDir: projectDir });
    assert.deepEqual(sessions.map((s) => s.id), [rows[0].id]);
    const stored = await until('Nachrichten gespeichert', async () => {
      const m = await app.invokeOk('load_messages', { sessionId: rows[0].id });
      return m.length >= 2 ? m : null;
    });
    assert.deepEqual(stored.map((m) => [m.role, m.role === 'user' ? m.content : '…']), [['user', 'Erste Frage im Projekt'], ['assistant', '…']]);
  });

  test('"/" lists the slash commands and an "@" mention from the project reaches the daemon expanded', async () => {
    await app.type('[data-testid="chat-input"]', '/');
    const commands = await until('Slash-Palette', async () => {
      const names = await app.execute(() => [...document.querySelectorAll('[data-testid="slash-command"] .name')].map((e) => e.textContent));
      return names.length ? names : null;
    });
    assert.ok(commands.length <= 8, JSON.stringify(commands));
    assert.ok(commands.every((c) => c.startsWith('/')));
    await pressKey(ESCAPE);
    await until('Palette zu', () => app.execute(() => !document.querySelector('[data-testid="slash-command"]')));
    await app.execute(() => {
      const t = document.querySelector('[data-testid="chat-input"]');
      t.value = '';
      t.dispatchEvent(new Event('input', { bubbles: true }));
    });

    await app.type('[data-testid="chat-input"]', 'Lies @notiz');
    await until('Datei-Vorschlag', async () => {
      const found = await app.execute(() => [...document.querySelectorAll('[data-testid="mention-file"]')].map((e) => e.textContent));
      return found.some((t) => t.includes('docs/notizen.md'));
    });
    await app.type('[data-testid="chat-input"]', TAB);
    await untilEqual('Erwähnung übernommen', () => app.execute(() => document.querySelector('[data-testid="chat-input"]').value), 'Lies @docs/notizen.md ');
    await app.type('[data-testid="chat-input"]', ENTER);
    const line = await until('erweiterte Nachricht', () => messageLines().find((r) => r.message.startsWith('Lies ')));
    assert.equal(line.message, 'Lies \n```md (docs/notizen.md)\nGEHEIMNIS-42\n\n```\n');
    await turnOver();
  });

  test('switching sessions shows the other session and makes it the active one', async () => {
    // Without a current project the list shows every session.
    await app.invokeOk('delete_project', { id: 'proj-e2e' });
    await app.navigate(await app.url());
    await app.waitForPage();
    const rows = await until('zwei Sessions', async () => {
      const r = await sessionRows();
      return r.length === 2 ? r : null;
    });
    const other = rows.find((r) => !r.selected);
    await click(`[data-testid="session-row"][data-id="${other.id}"]`);
    await until('andere Session gewählt', async () => (await sessionRows()).find((r) => r.id === other.id)?.selected);
    await untilEqual('aktive Session im Backend', async () => (await app.invokeOk('get_active_session'))?.id, other.id);
    const expected = (await app.invokeOk('load_messages', { sessionId: other.id })).filter((m) => m.role === 'user').map((m) => m.content);
    assert.ok(expected.length > 0);
    // Until the view shows exactly her messages (not the previous session's, not a part of hers).
    await until('ihre Nachrichten', async () => {
      const shown = await app.execute(() =>
        [...document.querySelectorAll('[data-testid="message"][data-role="user"]')].map((m) => m.textContent),
      );
      return shown.length === expected.length && expected.every((text, i) => shown[i].includes(text));
    });
  });

  test('the drawer opens from the rail and closes with Escape', async () => {
    await click('[aria-label="Werkzeug-Navigation"] [data-section="tools"]');
    const drawer = await until('Schublade', () =>
      app.execute(() => {
        const d = document.querySelector('[data-testid="drawer"]');
        return d ? d.getAttribute('aria-label') : null;
      }),
    );
    assert.equal(drawer, 'Werkzeuge');
    await pressKey(ESCAPE);
    await until('Schublade zu', () => app.execute(() => !document.querySelector('[data-testid="drawer"]')));
  });
});

describe('tool errors into the knowledge base', () => {
  if (!insideKb) {
    test('runs against a private MariaDB', () => {
      const run = runInsideMariadb(thisFile, { VELMORA_E2E_KB: '1' }, 240_000);
      assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
      assert.match(run.stdout, /✔ a failed Bash tool seen three times becomes one knowledge-base entry/);
    });
    return;
  }

  let app;
  let daemon;
  let run;


  before(async () => {
    const env = {};
    for (const k of ['CLAUDE_MYSQL_HOST', 'CLAUDE_MYSQL_USER', 'CLAUDE_MYSQL_PASS', 'CLAUDE_MYSQL_DB']) env[k] = process.env[k];
    run = await launchWithStandIn({ env });
    ({ app, daemon } = run);
  });

  after(async () => {
    await run?.quit();
  });

  test('a failed Bash tool seen three times becomes one knowledge-base entry', async () => {
    const stats = async () => (await app.invokeOk('get_error_stats', {})).filter((row) => row[2] === 'Bash');
    for (let i = 1; i <= 4; i++) {
      // The same error with other numbers and paths each time: one error key.
      const output = `error: no such command: biuld (Lauf ${i}, Log /tmp/lauf-${i}/build.log)`;
      for (const [event, payload] of [
        ['agent-started', { id: `kb-agent-${i}`, type: 'Main' }],
        ['tool-start', { id: `kb-tool-${i}`, tool: 'Bash', input: { command: 'cargo biuld' } }],
        ['tool-end', { id: `kb-tool-${i}`, tool: 'Bash', success: false, output }],
        ['agent-stopped', { id: `kb-agent-${i}` }],
        ['all-stopped', {}],
      ]) {
        await daemon.emit(event, payload);
      }
      const row = await until(`Fehler ${i}x gezählt`, async () => {
        const [r] = await stats();
        return r && r[3] === i && (i < 3 || r[4] !== null) ? r : null;
      });
      assert.match(row[0], /^err_[0-9a-z]+$/);
      if (i < 3) assert.equal(row[4], null);
    }
    const [row] = await stats();
    const entries = (await app.invokeOk('get_recent_knowledge', { limit: 50 })).filter((e) => String(e.tags ?? '').includes(row[0]));
    assert.equal(entries.length, 1, JSON.stringify(entries));
    assert.equal(entries[0].id, row[4]);
    assert.equal(entries[0].category, 'fehler');
  });
});
