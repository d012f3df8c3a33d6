// A database that stops taking writes while the program runs: the user's message and the agent's
// answer are shown, each marked as not saved with a German notice in the chat, and once the
// database takes writes again "Erneut speichern" stores them. The database files are made immutable
// (chattr +i), which refuses every write also to root; where the file system cannot do that the
// suite is skipped.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';

const ENTER = '\uE007';

function chattr(flag, files) {
  const r = spawnSync('chattr', [flag, ...files], { encoding: 'utf8' });
  return r.status === 0;
}

describe('a failing save', () => {
  let run;
  let app;
  let daemon;
  let frozen = [];

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
    await app.waitForPage();
  });

  after(async () => {
    if (frozen.length) chattr('-i', frozen);
    await run?.quit();
  });

  test('shows the notice, marks both messages and stores them on a second try', async (t) => {
    // A session first, while writes still work.
    await app.type('[data-testid="chat-input"]', 'Erste Nachricht' + ENTER);
    const session = await until('Session gewählt', async () => {
      const s = await app.invoke('get_active_session');
      return s.ok && s.value ? s.value : null;
    });
    await until('Antwort gespeichert', async () => (await app.invokeOk('load_messages', { sessionId: session.id })).length >= 2);
    await until('Turn beendet', () => app.execute(() => !document.querySelector('[aria-label="Aktive Agents stoppen"]')));

    const db = join(app.dataDir, 'velmora.db');
    const files = [db, `${db}-wal`, `${db}-shm`].filter((f) => existsSync(f));
    if (!chattr('+i', files)) {
      t.skip('chattr +i geht auf diesem Dateisystem nicht');
      return;
    }
    frozen = files;

    await app.type('[data-testid="chat-input"]', 'Zweite Nachricht' + ENTER);
    await until('message-Zeile beim Daemon', () => daemon.requests('message').some((r) => r.message === 'Zweite Nachricht'));
    const state = () =>
      app.execute(() =>
        [...document.querySelectorAll('[data-testid="message"]')].map((m) => ({
          role: m.dataset.role,
          text: m.textContent,
          unsaved: m.querySelector('[data-testid="message-unsaved"]')?.textContent ?? null,
        })),
      );
    const seen = await until('beide Nachrichten als nicht gespeichert markiert, zwei Hinweise', async () => {
      const list = await state();
      const unsaved = list.filter((m) => m.unsaved);
      const notices = list.filter((m) => m.role === 'system' && m.text.includes('Nachricht konnte nicht gespeichert werden: '));
      return unsaved.length === 2 && notices.length === 2 ? { unsaved, notices } : null;
    });
    assert.deepEqual(seen.unsaved.map((m) => m.role), ['user', 'assistant']);
    assert.ok(seen.unsaved[0].text.includes('Zweite Nachricht'));
    for (const m of seen.unsaved) assert.match(m.unsaved, /Nicht gespeichert: .+Erneut speichern/);

    // Writes work again: each message stores on its own second try.
    chattr('-i', frozen);
    frozen = [];
    await app.execute(() => {
      for (const b of document.querySelectorAll('[data-testid="message-unsaved"] button')) b.click();
    });
    await until('keine Markierung mehr', async () => (await state()).every((m) => m.unsaved === null));
    const stored = await until('alle vier Nachrichten gespeichert', async () => {
      const m = await app.invokeOk('load_messages', { sessionId: session.id });
      return m.length === 4 ? m : null;
    });
    assert.deepEqual(stored.map((m) => m.role), ['user', 'assistant', 'user', 'assistant']);
    assert.equal(stored[2].content, 'Zweite Nachricht');
    // The notices themselves were never stored.
    assert.ok(!stored.some((m) => m.content.includes('konnte nicht gespeichert werden')));
  });
});
