// The agent bridge in the real program: the warm start joins the stand-in daemon in temp paths, and a
// turn the daemon plays reaches the page as claude-text and claude-result events.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';


describe('agent bridge', () => {
  let app;
  let daemon;
  let run;

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
  });

  after(async () => {
    await run?.quit();
  });

  test('the warm start connects to the stand-in over the redirected socket', async () => {
    await app.waitForLine(/^🔌 Bridge beim Start initialisiert \(warm\)$/);
    const status = await until('Bridge verbunden', async () => {
      const s = await app.invoke('get_bridge_status');
      assert.equal(s.ok, true, JSON.stringify(s));
      return s.value.connected ? s : null;
    });
    assert.equal(status.value.mode, 'uds');
    assert.ok(Number.isInteger(status.value.daemon_pid), JSON.stringify(status.value));
    assert.equal(status.value.socket_path, app.paths.bridgeSocket);
  });

  test('the page receives claude-text and claude-result for a turn the daemon plays', async () => {
    await app.waitForLine(/^✅ Claude Bridge bereit$/);
    await app.execute(async () => {
      const v = window.__VELMORA__;
      window.__bridgeSeen = [];
      for (const name of ['claude-text', 'claude-result', 'agent-started', 'agent-stopped', 'all-stopped']) {
        await v.event.listen(name, (e) => window.__bridgeSeen.push({ name, payload: e.payload }));
      }
    });
    assert.equal(await daemon.control({ op: 'turn', message: 'Hallo Velmora' }), 'ok');

    let seen = [];
    const deadline = Date.now() + 15_000;
    while (Date.now() < deadline) {
      seen = await app.execute(() => window.__bridgeSeen);
      if (seen.some((e) => e.name === 'all-stopped')) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const names = seen.map((e) => e.name);
    assert.deepEqual(names, ['agent-started', 'claude-text', 'claude-text', 'claude-text', 'claude-text', 'claude-text',
      'claude-result', 'agent-stopped', 'all-stopped'], JSON.stringify(seen));
    const streamed = seen.filter((e) => e.name === 'claude-text').map((e) => e.payload.text).join('');
    const result = seen.find((e) => e.name === 'claude-result').payload;
    assert.equal(result.text, streamed);
    assert.match(streamed, /„Hallo Velmora“/);
    assert.equal(typeof result.session_id, 'string');
    assert.ok(Number.isInteger(result.tokens.output));
    assert.equal(seen.find((e) => e.name === 'all-stopped').payload, null);
  });

  test('stop_bridge_daemon stops the daemon it started and clears the connection', async () => {
    const stopped = await app.invoke('stop_bridge_daemon');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.match(stopped.value, /^Daemon PID \d+ gestoppt$/);
    const status = await app.invoke('get_bridge_status');
    assert.deepEqual(status.value, { connected: false, mode: 'disconnected', daemon_pid: null, socket_path: app.paths.bridgeSocket });
    await app.waitForLine(/^❌ UDS Reconnect endgültig fehlgeschlagen$/, 20_000);
  });
});

describe('the daemon dying in the middle of a turn', () => {
  const ENTER = '\uE007';
  const turn = [
    { type: 'event', event: 'agent-started', payload: { id: 'agent-lang', type: 'Main', task: 'lang' } },
    { type: 'event', event: 'text', payload: { text: 'Erster Teil der Antwort.' } },
    ...Array.from({ length: 60 }, (_, i) => ({ type: 'event', event: 'text', payload: { text: ` Teil ${i}.` } })),
  ];
  let run;

  before(async () => {
    run = await launchWithStandIn({ scenario: { turn, turnDelayMs: 500 } });
  });

  after(async () => {
    await run?.quit();
  });

  test('ends the turn with a notice and keeps the partial answer stored, marked as cut off', async () => {
    const { app } = run;
    await until('Chat-Eingabe', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
    await app.type('[data-testid="chat-input"]', 'Erzähl lange' + ENTER);
    const answerText = () =>
      app.execute(() => [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].map((m) => m.textContent).join('\n'));
    await until('Antwort streamt', async () => (await answerText()).includes('Erster Teil der Antwort.'));

    const status = await app.invoke('get_bridge_status');
    assert.equal(status.value.mode, 'uds', JSON.stringify(status));
    process.kill(status.value.daemon_pid, 'SIGKILL');

    await until('Hinweis auf die verlorene Verbindung', () =>
      app.execute(() => [...document.querySelectorAll('[data-testid="message"][data-role="system"]')]
        .some((m) => m.textContent.includes('Die Verbindung zum Agenten ist abgebrochen'))));
    assert.match(await answerText(), /Abgebrochen: Verbindung zum Agenten verloren/);
    await app.waitForLine(/^⚠️ Turn abgebrochen: Verbindung zum Bridge-Daemon verloren$/);

    // Stored: the partial answer with its mark, in the session the chat created.
    const stored = await until('Antwort gespeichert', async () => {
      const [session] = await app.invokeOk('list_sessions', {});
      if (!session) return null;
      const rows = await app.invokeOk('load_messages', { sessionId: session.id });
      return rows.find((r) => r.role === 'assistant' && r.content.includes('Abgebrochen')) ?? null;
    });
    assert.match(stored.content, /^Erster Teil der Antwort\./);
    assert.match(stored.content, /\*⚠️ Abgebrochen: Verbindung zum Agenten verloren\*$/);
  });
});
