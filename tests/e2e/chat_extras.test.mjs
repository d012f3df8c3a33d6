// Dictation, the remember dialog and the compaction offer in the real program: WebKit's mock
// microphone and a stand-in whisper-cli put dictated text into the input of the main and the
// detached chat; a remembered answer lands in a private MariaDB; a long stored conversation is
// offered for compaction and folded into 30 kept messages, a summary, a note and an archive row.
// The outer run starts the inner one inside tests/knowledge/run-with-mariadb.sh.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runInsideMariadb } from './lib/inside_mariadb.mjs';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';

const thisFile = fileURLToPath(import.meta.url);
const inner = process.env.VELMORA_E2E_CHAT_EXTRAS === '1';
const ENTER = '\uE007';
const KB_ENV = ['CLAUDE_MYSQL_HOST', 'CLAUDE_MYSQL_USER', 'CLAUDE_MYSQL_PASS', 'CLAUDE_MYSQL_DB'];

// Answers with the first four bytes and the size of the audio file it was given.
const WHISPER = `#!/bin/sh
for last in "$@"; do :; done
printf '%s %s\\n' "$(head -c 4 "$last")" "$(wc -c <"$last")"
`;

describe('chat extras', { skip: inner }, () => {
  test('against a private MariaDB', () => {
    const run = runInsideMariadb(thisFile, { VELMORA_E2E_CHAT_EXTRAS: '1' }, 250_000);
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /ℹ pass [1-9]/);
    assert.match(run.stdout, /ℹ fail 0/);
  });
});

describe('dictation, remember and compaction', { skip: !inner }, () => {
  let run;
  let app;
  let daemon;
  let dir;
  let mainHandle;
  let turnSeq = 0;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velmora-chat-extras-e2e-'));
    writeFileSync(join(dir, 'whisper-cli'), WHISPER);
    chmodSync(join(dir, 'whisper-cli'), 0o755);
    writeFileSync(join(dir, 'ggml-base.bin'), 'model');
    const env = { WHISPER_CPP_PATH: join(dir, 'whisper-cli'), WHISPER_MODEL: join(dir, 'ggml-base.bin') };
    for (const k of KB_ENV) env[k] = process.env[k];
    run = await launchWithStandIn({ scenario: { turn: [] }, env });
    ({ app, daemon } = run);
    mainHandle = (await app.windowHandles())[0];
  });
  after(async () => {
    await run?.quit();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const click = (selector) => app.execute((s) => document.querySelector(s).click(), selector);
  async function playTurn(text) {
    const id = `agent-extras-${++turnSeq}`;
    await daemon.emit('agent-started', { id, type: 'Main', task: 'e2e', model: 'opus' });
    await daemon.emit('text', { text });
    await daemon.emit('result', { session_id: `claude-${id}`, cost: 0, tokens: { input: 1, output: 1 }, model: 'opus', text });
    await daemon.emit('agent-stopped', { id });
    await daemon.emit('all-stopped', {});
  }

  // Records from the mock microphone until a chunk or two exist, stops (unless silence did), and
  // waits for the stand-in's transcript in the input.
  async function dictate() {
    await until('Chat-Eingabe', () => app.execute(() => Boolean(document.querySelector('[data-testid="dictation"]'))));
    await app.execute(() => (document.querySelector('[data-testid="chat-input"]').value = ''));
    // Emptied as typing would: the draft follows the chat between windows, so the input's store
    // (not only the element) must be empty for the transcript to stand alone.
    await app.execute(() => document.querySelector('[data-testid="chat-input"]').dispatchEvent(new Event('input', { bubbles: true })));
    await click('[data-testid="dictation"]');
    await until('Aufnahme läuft, Eingabe gesperrt', () =>
      app.execute(() => document.querySelector('[data-testid="chat-input"]').disabled));
    await new Promise((r) => setTimeout(r, 1500));
    await app.execute(() => {
      const button = document.querySelector('[data-testid="dictation"]');
      if (button.classList.contains('recording')) button.click();
    });
    const text = await until('Transkript in der Eingabe', () =>
      app.execute(() => {
        const input = document.querySelector('[data-testid="chat-input"]');
        return !input.disabled && /^RIFF \d+$/.test(input.value) ? input.value : null;
      }));
    assert.ok(Number(text.split(' ')[1]) > 1000, text);
  }

  test('dictated text lands in the input of the main chat and of the detached chat', async () => {
    await dictate();
    await app.waitForLine(/^🎤 Transkription \(lokal\): "RIFF \d+"$/);

    await app.invokeOk('chat_window_open');
    await app.switchToPage('/chat-window');
    await dictate();
    await app.switchToWindow(mainHandle);
    await app.invokeOk('chat_window_close');
    await untilEqual('ein Fenster', async () => (await app.windowHandles()).length, 1);
  });

  test('an answer remembered from the chat is saved to the knowledge base', async () => {
    await until('Chat-Eingabe', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
    await app.execute(() => (document.querySelector('[data-testid="chat-input"]').value = ''));
    await app.type('[data-testid="chat-input"]', 'Wie heisst der Port?' + ENTER);
    await playTurn('Die API hört auf Port 8443.');
    await until('Antwort gezeigt', () =>
      app.execute(() => [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].some((m) => m.textContent.includes('8443'))));
    await app.execute(() => {
      const answer = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].find((m) => m.textContent.includes('8443'));
      answer.querySelector('button[title="Das merken"]').click();
    });
    await until('Dialog offen', () => app.execute(() => Boolean(document.querySelector('[data-testid="remember-dialog"]'))));
    assert.equal(await app.execute(() => document.querySelector('[data-testid="remember-content"]').value), 'Die API hört auf Port 8443.');
    await app.type('[data-testid="remember-title"]', 'API-Port');
    await app.type('[data-testid="remember-tags"]', 'api, port');
    await app.execute(() => {
      const select = document.querySelector('[data-testid="remember-priority"]');
      select.value = select.options[0].value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click('[data-testid="remember-save"]');
    await until('Dialog zu', () => app.execute(() => !document.querySelector('[data-testid="remember-dialog"]')));
    const saved = (await app.invokeOk('get_recent_knowledge', { limit: 10 })).find((e) => e.title === 'API-Port');
    assert.deepEqual(
      { category: saved.category, content: saved.content, tags: saved.tags, priority: saved.priority, source: saved.source, status: saved.status },
      { category: 'pattern', content: 'Die API hört auf Port 8443.', tags: 'api, port', priority: 1, source: 'chat', status: 'active' },
    );
  });

  test('a long conversation is offered for compaction once and folded after its context is archived', async () => {
    const session = await app.invokeOk('create_session', { title: 'Lange Sitzung' });
    // 100 messages of 1,800 characters: 45,000 estimated tokens. The first and the last hold an open
    // point each: the first is not among those the session opens with, and still archived.
    for (let i = 0; i < 100; i++) {
      const t = new Date(Date.UTC(2026, 3, 27, 10, 0, i)).toISOString();
      await app.invokeOk('save_message', {
        message: {
          id: `lang-${String(i).padStart(3, '0')}`,
          session_id: session.id,
          role: i % 2 ? 'assistant' : 'user',
          content: `${i % 99 === 0 ? `TODO Nachricht ${i} prüfen\n` : ''}Nachricht ${i}: Wir haben entschieden, den Cache zu nutzen. ${'x'.repeat(1800)}`.slice(0, 1800),
          model: null,
          agent_id: null,
          timestamp: t,
        },
      });
    }
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Start-up mit der langen Session', () =>
      app.execute((id) => document.querySelector(`[data-testid="session-row"][data-id="${id}"]`) !== null, session.id));
    // Opening the long session is a change of the list with no turn running: the offer comes at once,
    // as a dialog that holds the focus (the chat input behind it cannot take it).
    const offer = await until('Angebot offen', () =>
      app.execute(() => document.querySelector('[data-testid="compaction-dialog"]')?.textContent ?? null));
    assert.match(offer, /Diese Konversation hat bereits ~4\dk Token\./);
    assert.match(offer, /Aktuelle Nachrichten:\s*100/);
    assert.match(offer, /aus der Datenbank entfernt/);
    assert.equal(
      await app.execute(() => {
        document.querySelector('[data-testid="chat-input"]').focus();
        return document.querySelector('[data-testid="compaction-dialog"]').contains(document.activeElement);
      }),
      true,
    );

    await click('[data-testid="compact-now"]');
    await until('Compacting-Hinweis gespeichert', async () =>
      (await app.invokeOk('load_messages', { sessionId: session.id })).some((m) => m.content.startsWith('📦 Compacting')));
    const stored = await app.invokeOk('load_messages', { sessionId: session.id });
    const summaries = stored.filter((m) => m.content.startsWith('📦 **Kompaktierter Kontext** ('));
    const notes = stored.filter((m) => m.content.startsWith('📦 Compacting'));
    assert.equal(summaries.length, 1);
    assert.equal(notes.length, 1);
    assert.match(notes[0].content, / Die letzten 30 bleiben erhalten\. Kritischer Kontext wurde archiviert\.$/);
    assert.equal(stored.length, 30 + 1 + 1, stored.map((m) => m.content.slice(0, 30)).join('\n'));

    const archived = spawnSync('sqlite3', ['-separator', '|', join(app.dataDir, 'velmora.db'), 'SELECT session_id, open_questions FROM compacting_archive'], { encoding: 'utf8' });
    const [archivedSession, openPoints] = archived.stdout.trim().split('|');
    assert.equal(archivedSession, session.id, archived.stderr);
    assert.deepEqual(JSON.parse(openPoints), ['TODO Nachricht 0 prüfen', 'TODO Nachricht 99 prüfen']);

    // The dialog gone, the chat input takes typing again; a turn brings no second offer for the session.
    await app.execute(() => (document.querySelector('[data-testid="chat-input"]').value = ''));
    await app.type('[data-testid="chat-input"]', 'Weiter geht es' + ENTER);
    await playTurn('Noch etwas.');
    await until('Antwort gezeigt', () => app.execute(() => document.body.textContent.includes('Noch etwas.')));
    assert.equal(await app.execute(() => Boolean(document.querySelector('[data-testid="compaction-dialog"]'))), false);
  });
});
