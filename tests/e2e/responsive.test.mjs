// The window stays responsive and sends once, in the real program against the stand-in daemon: a
// 1 MB answer on one line (over the message view's rendering budget) never keeps the page from
// answering a script call for 200 ms, while it streams in, at rest and after a reload; Enter pressed
// twice on the first message creates one session and sends one message line to the daemon.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';

const ENTER = '\uE007';
const ANSWER_LIMIT_MS = 200;

describe('responsive window', () => {
  let app;
  let daemon;
  let run;

  const emit = (event, payload) => daemon.emit(event, payload);
  const messageLines = () => daemon.requests('message');
  const ok = async (name, args) => {
    const r = await app.invoke(name, args);
    assert.equal(r.ok, true, `${name}: ${JSON.stringify(r)}`);
    return r.value;
  };
  // A script call, timed from sending it until the page starts running it (same clock on both
  // sides): a page busy rendering starts it late. The way back is the driver's, not the page's.
  const timedCall = async () => {
    const sent = Date.now();
    const { started, value } = await app.execute(() => ({
      started: Date.now(),
      value: document.querySelector('[data-testid="message"][data-role="assistant"] .markdown')?.textContent.length ?? 0,
    }));
    return { value, ms: started - sent };
  };
  // Calls the page until `done(value)` holds; every call must be answered within the limit.
  async function answersWhile(what, done) {
    const slow = [];
    const value = await until(what, async () => {
      const { value: v, ms } = await timedCall();
      if (ms > ANSWER_LIMIT_MS) slow.push(Math.round(ms));
      return done(v) ? v : null;
    }, 30_000, 20);
    assert.deepEqual(slow, [], `${what}: Skriptaufrufe über ${ANSWER_LIMIT_MS} ms`);
    return value;
  }

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
  });

  after(async () => {
    await run?.quit();
  });

  test('Enter pressed twice on the first message creates one session and sends one message line', async () => {
    assert.deepEqual(await ok('list_sessions', { limit: 50, workingDir: null }), []);
    await until('Eingabefeld', () => app.execute(() => !!document.querySelector('[data-testid="chat-input"]')));
    const el = await app.webdriver('POST', '/element', { using: 'css selector', value: '[data-testid="chat-input"]' });
    await app.webdriver('POST', `/element/${Object.values(el)[0]}/value`, { text: 'Nur einmal senden' });
    await app.webdriver('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: ENTER },
            { type: 'keyUp', value: ENTER },
            { type: 'keyDown', value: ENTER },
            { type: 'keyUp', value: ENTER },
          ],
        },
      ],
    });
    // The stand-in answers the message; once its turn is stored, a second send would have shown.
    await until('Antwort des Daemons gespeichert', async () => {
      const session = (await app.invoke('get_active_session')).value;
      if (!session) return false;
      const rows = (await app.invoke('load_messages', { sessionId: session.id })).value;
      return rows.some((m) => m.role === 'assistant');
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(messageLines().map((l) => l.message), ['Nur einmal senden']);
    const sessions = await ok('list_sessions', { limit: 50, workingDir: null });
    assert.equal(sessions.length, 1);
    const stored = await ok('load_messages', { sessionId: sessions[0].id });
    assert.deepEqual(stored.filter((m) => m.role === 'user').map((m) => m.content), ['Nur einmal senden']);
    assert.equal(await app.execute(() => document.querySelector('[data-testid="chat-input"]').value), '');
  });

  test('a 1 MB answer on one line leaves the page answering script calls within 200 ms', async () => {
    const session = await ok('create_session', { title: 'Große Antwort' });
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Start-up mit der neuen Session', () =>
      app.execute((id) => document.querySelector(`[data-testid="session-row"][data-id="${id}"]`) !== null, session.id));
    const line = 'Zeichenkette0123456789'.repeat(47_663).slice(0, 1 << 20);

    await emit('agent-started', { id: 'agent-gross', type: 'Main', task: 'Groß', model: 'sonnet' });
    await emit('text', { text: line.slice(0, line.length / 2) });
    await emit('text', { text: line.slice(line.length / 2) });
    await answersWhile('die Antwort wird gezeigt', (n) => n === line.length);
    await emit('result', { session_id: 'cs-gross', cost: 0.01, tokens: { input: 1000, output: 1000 }, model: 'sonnet', text: '' });
    await emit('agent-stopped', { id: 'agent-gross' });
    await emit('all-stopped', {});
    await until('Antwort gespeichert', async () =>
      (await ok('load_messages', { sessionId: session.id })).some((m) => m.content.length === line.length));
    for (let i = 0; i < 5; i++) assert.ok((await timedCall()).ms <= ANSWER_LIMIT_MS, 'in Ruhe');

    await app.navigate(await app.url());
    await app.waitForPage();
    await answersWhile('die Antwort nach dem Neuladen', (n) => n === line.length);
    const shown = await app.execute(() => {
      const pre = document.querySelector('[data-testid="message"][data-role="assistant"] .plain-text');
      return { tag: pre.tagName, overflow: getComputedStyle(pre).overflowY, wrap: getComputedStyle(pre).overflowWrap, width: pre.scrollWidth <= pre.clientWidth };
    });
    assert.deepEqual(shown, { tag: 'PRE', overflow: 'auto', wrap: 'break-word', width: true });
  });
});
