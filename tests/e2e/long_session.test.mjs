// A long session in the real program: 2,000 stored messages open from the session list while the
// page keeps answering script calls within 200 ms, with only the messages near the view in the
// page and the scroll bar reaching from the first message to the last; a streaming answer at the
// bottom is followed, and while the user reads further up the view does not move, also while the
// older messages are still being read.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';

const COUNT = 2000;
const ANSWER_LIMIT_MS = 200;

// Questions and answers of varied height: paragraphs, lists and now and then a code block.
function rows(sessionId) {
  const start = Date.parse('2026-02-01T09:00:00Z');
  return Array.from({ length: COUNT }, (_, i) => {
    const answer = i % 2 === 1;
    let content = answer ? `Antwort ${i}: ${'Die Funktion liest den Puffer und prüft jede Zeile. '.repeat(1 + (i % 7))}` : `Frage ${i}?`;
    if (answer && i % 5 === 0) content += `\n\n\`\`\`ts\n${'const wert = lies(puffer);\n'.repeat(3 + (i % 9))}\`\`\`\n\n- Punkt eins\n- Punkt zwei`;
    return { id: `lang-${String(i).padStart(4, '0')}`, session_id: sessionId, role: answer ? 'assistant' : 'user', content, model: null, agent_id: null, timestamp: new Date(start + i * 30_000).toISOString() };
  });
}

describe('long session', () => {
  let app;
  let daemon;
  let run;
  let long;
  let short;

  const emit = (event, payload) => daemon.emit(event, payload);
  // A script call, timed from sending it until the page starts running it: a busy page starts it late.
  const timedCall = async (probe, ...args) => {
    const sent = Date.now();
    const { started, value } = await app.execute(
      `const started = Date.now(); return { started, value: (${probe.toString()}).apply(null, arguments) };`,
      ...args,
    );
    return { value, ms: started - sent };
  };
  const view = () =>
    app.execute(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      const box = list.getBoundingClientRect();
      const shown = [...list.querySelectorAll('[data-testid="message"]')];
      const inView = shown.filter((m) => {
        const r = m.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
      const last = shown.at(-1)?.getBoundingClientRect();
      return {
        scrollTop: list.scrollTop,
        atBottom: list.scrollHeight - list.scrollTop - list.clientHeight,
        inPage: shown.length,
        firstInView: inView[0]?.dataset.id ?? null,
        lastId: shown.at(-1)?.dataset.id ?? null,
        lastBottomInView: last ? last.bottom <= box.bottom + 1 && last.bottom > box.top : false,
        lastText: shown.at(-1)?.textContent ?? '',
      };
    });

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
    long = (await app.invokeOk('create_session', { title: 'Lange Session' })).id;
    const all = rows(long);
    for (let at = 0; at < all.length; at += 250) {
      const failed = await app.execute(
        (list) => Promise.all(list.map((message) => window.__VELMORA__.invoke('save_message', { message }).then(() => null, (e) => String(e)))).then((r) => r.filter(Boolean)),
        all.slice(at, at + 250),
      );
      assert.deepEqual(failed, []);
    }
    // Another session is active when the page starts: the long one is opened from the list.
    short = (await app.invokeOk('create_session', { title: 'Kurz' })).id;
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Session-Liste', () => app.execute((id) => !!document.querySelector(`[data-testid="session-row"][data-id="${id}"]`), long));
  });

  after(async () => {
    await run?.quit();
  });

  test('2,000 messages open from the list at their end while the page answers within 200 ms', async () => {
    await app.execute((id) => setTimeout(() => document.querySelector(`[data-testid="session-row"][data-id="${id}"]`).click(), 0), long);
    const slow = [];
    await until('die letzte Nachricht steht unten im Bild', async () => {
      const { value, ms } = await timedCall(() => {
        const list = document.querySelector('[data-testid="message-list"]');
        const last = [...list.querySelectorAll('[data-testid="message"]')].at(-1);
        return last?.dataset.id === 'lang-1999' && list.scrollHeight - list.scrollTop - list.clientHeight < 2;
      });
      if (ms > ANSWER_LIMIT_MS) slow.push(ms);
      return value;
    }, 30_000, 20);
    for (let i = 0; i < 10; i++) {
      const { ms } = await timedCall(() => 1);
      if (ms > ANSWER_LIMIT_MS) slow.push(ms);
    }
    assert.deepEqual(slow, [], `Skriptaufrufe über ${ANSWER_LIMIT_MS} ms`);
    const end = await view();
    assert.ok(end.inPage < 100, `${end.inPage} Nachrichten im Dokument`);
    assert.equal(end.lastBottomInView, true);

    // The scroll bar spans the whole session: at its top the first message, back at the end the last
    // (once all is read: a view moved up while older messages are still read in front stays on the
    // message it shows).
    await until('alle Nachrichten gelesen', () =>
      app.execute(() => parseFloat(document.querySelector('[data-testid="message-list"] .older')?.style.height || '0') === 0));
    await app.execute(() => (document.querySelector('[data-testid="message-list"]').scrollTop = 0));
    await until('die erste Nachricht oben im Bild', async () => (await view()).firstInView === 'lang-0000');
    await app.execute(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      list.scrollTop = list.scrollHeight;
    });
    await until('wieder am Ende', async () => {
      const v = await view();
      return v.lastId === 'lang-1999' && v.atBottom < 2 && v.lastBottomInView;
    });
  });

  test('a streaming answer at the bottom is followed; scrolled up, the view stays where it is', async () => {
    await emit('agent-started', { id: 'agent-lang', type: 'Main', task: 'Lang', model: 'sonnet' });
    let text = '';
    for (let i = 0; i < 40; i++) {
      const chunk = `Zeile ${i} der gestreamten Antwort.\n\n`;
      text += chunk;
      await emit('text', { text: chunk });
    }
    await until('die gestreamte Antwort folgt unten', async () => {
      const v = await view();
      return v.lastText.includes('Zeile 39 der gestreamten') && v.lastBottomInView ? v : null;
    });

    // The user scrolls up into the history; more text streams in below.
    await app.execute(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      list.scrollTop = list.scrollHeight / 2;
    });
    // Held once two looks a frame apart agree (heights measured as messages came into the page).
    let previous = null;
    const held = await until('hochgescrollt und ruhig', async () => {
      await app.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const v = { ...(await view()), button: await app.execute(() => !!document.querySelector('.to-end')) };
      const same = previous && v.button && v.scrollTop === previous.scrollTop && v.firstInView === previous.firstInView;
      previous = v;
      return same ? v : null;
    });
    assert.ok(held.firstInView && held.firstInView !== 'lang-1999');
    for (let i = 40; i < 80; i++) await emit('text', { text: `Zeile ${i} der gestreamten Antwort.\n\n` });
    await emit('result', { session_id: 'cs-lang', cost: 0.01, tokens: { input: 100, output: 100 }, model: 'sonnet', text: '' });
    await emit('agent-stopped', { id: 'agent-lang' });
    await emit('all-stopped', {});
    // Once the whole answer is stored, the page has taken every chunk (events arrive in order).
    await until('Antwort gespeichert', async () =>
      (await app.invokeOk('load_messages', { sessionId: long })).some((m) => m.content.includes('Zeile 79 der gestreamten')));
    await app.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const after = await view();
    assert.equal(after.scrollTop, held.scrollTop);
    assert.equal(after.firstInView, held.firstInView);
    // Back to the end with the button: the whole answer is there, its end in view.
    await app.execute(() => document.querySelector('.to-end').click());
    await until('am Ende mit der ganzen Antwort', async () => {
      const v = await view();
      return v.lastText.includes('Zeile 79 der gestreamten') && v.lastBottomInView && v.atBottom < 2;
    });
  });
  test('scrolled up while the older messages are still being read, the view stays where it is', async () => {
    await app.execute((id) => document.querySelector(`[data-testid="session-row"][data-id="${id}"]`).click(), short);
    await until('die kurze Session', () => app.execute(() => !document.querySelector('[data-testid="message"][data-id="lang-1999"]')));
    // In one script: open the long session and, in the first frame that shows it at its end, scroll up
    // into what is there, while its older messages are still being read in front of it.
    const start = await app.execute((id) => new Promise((done) => {
      document.querySelector(`[data-testid="session-row"][data-id="${id}"]`).click();
      const list = document.querySelector('[data-testid="message-list"]');
      const wait = () => requestAnimationFrame(() => {
        const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 2;
        if (!document.querySelector('[data-testid="message"][data-id="lang-1999"]') || !atEnd) return wait();
        list.scrollTop = Math.max(0, list.scrollTop - 1.5 * list.clientHeight);
        // The engine tells of the scroll with the next frame; told at once, no page read in
        // between can take the move back (that window of one frame is not what this test is about).
        list.dispatchEvent(new Event('scroll'));
        // Once the list has taken the scroll (it offers the way back to the end), where it stands.
        let frames = 0;
        const taken = () => requestAnimationFrame(() => {
          if (!document.querySelector('.to-end') && ++frames < 60) return taken();
          const box = list.getBoundingClientRect();
          const top = [...list.querySelectorAll('[data-testid="message"]')].find((m) => m.getBoundingClientRect().bottom > box.top + 1);
          done({ older: parseFloat(list.querySelector('.older')?.style.height || '0'), firstInView: top?.dataset.id ?? null, frames });
        });
        taken();
      });
      wait();
    }), long);
    assert.ok(start.older > 0, `die älteren Nachrichten waren schon alle gelesen: ${JSON.stringify(start)}`);
    assert.ok(start.firstInView && start.firstInView !== 'lang-1999', JSON.stringify(start));
    await until('alle älteren Nachrichten gelesen', () =>
      app.execute(() => parseFloat(document.querySelector('[data-testid="message-list"] .older')?.style.height || '0') === 0));
    await app.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const after = await view();
    assert.equal(after.firstInView, start.firstInView);
    assert.equal(await app.execute(() => !!document.querySelector('.to-end')), true, JSON.stringify({ start, after }));
  });
});
