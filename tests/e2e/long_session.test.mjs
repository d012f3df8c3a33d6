// A long session in the real program: 2,000 stored messages open from the session list while the
// page keeps answering script calls within 200 ms, with only the messages near the view in the
// page and the scroll bar reaching from the first message to the last; older messages are read
// only when the view comes near them, and the view does not move when they come in above it; a
// streaming answer at the bottom is followed, and while the user reads further up the view does
// not move.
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
  const older = () => app.execute(() => parseFloat(document.querySelector('[data-testid="message-list"] .older')?.style.height || '0'));
  const frames = (n) => app.execute((k) => new Promise((r) => {
    const step = () => (k-- > 0 ? requestAnimationFrame(step) : r());
    step();
  }), n);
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

    // Left at its end, the session is not read further: the space above stands in for the rest.
    await frames(30);
    assert.ok((await older()) > 0, 'die älteren Nachrichten wurden ohne Bedarf gelesen');

    // The scroll bar spans the whole session: dragged to its top, the older messages are read in
    // until the first message is at the top of the view; back at the end the last.
    await app.execute(() => (document.querySelector('[data-testid="message-list"]').scrollTop = 0));
    await until('die erste Nachricht oben im Bild', async () => {
      const v = await view();
      return v.firstInView === 'lang-0000' && v.scrollTop === 0;
    });
    assert.equal(await older(), 0);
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
  // Opens the long session anew (from the short one), at its end, nothing older read yet.
  async function reopenLong() {
    await app.execute((id) => document.querySelector(`[data-testid="session-row"][data-id="${id}"]`).click(), short);
    await until('die kurze Session', () => app.execute(() => !document.querySelector('[data-testid="message"][data-id="lang-1999"]')));
    await app.execute((id) => document.querySelector(`[data-testid="session-row"][data-id="${id}"]`).click(), long);
    // (Its last message is the answer streamed in the test before.)
    await until('die lange Session am Ende', async () => {
      const v = await view();
      const here = await app.execute(() => !!document.querySelector('[data-testid="message"][data-id="lang-1999"]'));
      return here && v.atBottom < 2 && v.lastBottomInView && (await older()) > 0;
    });
    // Its size is counted whole though little of it is read: the compaction offer comes, with every message.
    const stored = (await app.invokeOk('load_messages', { sessionId: long })).length;
    const offer = await until('Compacting-Angebot', () =>
      app.execute(() => document.querySelector('[data-testid="compaction-dialog"]')?.textContent ?? null));
    assert.match(offer, new RegExp(`Aktuelle Nachrichten:\\s*${stored}\\b`));
    await app.execute(() => [...document.querySelectorAll('[data-testid="compaction-dialog"] button')].find((b) => b.textContent === 'Später').click());
    await until('Angebot geschlossen', () => app.execute(() => !document.querySelector('[data-testid="compaction-dialog"]')));
    await frames(10);
  }

  test('a reader scrolled up into the space of the unread messages gets them, and the view stays on what it shows', async () => {
    await reopenLong();
    // Up to the first message read: half the view in the space standing in for the older ones.
    const start = await app.execute(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      const first = list.querySelector('.track [data-testid="message"]');
      const box = list.getBoundingClientRect();
      list.scrollTop = parseFloat(list.querySelector('.older').style.height) - list.clientHeight / 2;
      return { id: first.dataset.id, older: parseFloat(list.querySelector('.older').style.height), top: first.getBoundingClientRect().top - box.top };
    });
    const placeOf = (id) => app.execute((mid) => {
      const list = document.querySelector('[data-testid="message-list"]');
      const m = list.querySelector(`[data-testid="message"][data-id="${mid}"]`);
      return m ? Math.round(m.getBoundingClientRect().top - list.getBoundingClientRect().top) : null;
    }, id);
    const shown = await placeOf(start.id);
    // Older pages come in above (the space shrinks) until enough is read; then nothing more moves.
    let previous = null;
    const settled = await until('ältere Nachrichten gelesen und ruhig', async () => {
      await frames(2);
      const now = { older: await older(), place: await placeOf(start.id) };
      const same = previous && now.older === previous.older && now.place === previous.place && now.older < start.older;
      previous = now;
      return same ? now : null;
    });
    assert.equal(settled.place, shown, JSON.stringify({ start, shown, settled }));
    assert.ok(settled.older > 0, 'nur was nahe dem Bild ist wird gelesen');
    assert.equal(await app.execute(() => !!document.querySelector('.to-end')), true);
    // Older messages fill the view above it now: the reader can read on upwards.
    const above = (await view()).firstInView;
    assert.ok(above && above < start.id, JSON.stringify({ above, start }));
  });

  test('the keyboard scrolls the list: PageUp goes a page up, Home reaches the first message and stays at the top while the older ones come in', async () => {
    await reopenLong();
    const key = (value) =>
      app.webdriver('POST', '/actions', {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
      });
    // The list takes focus (Tab or a click reach it); the keys then go to it.
    const atEnd = await app.execute(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      list.focus();
      return { focused: document.activeElement === list, top: list.scrollTop, page: list.clientHeight };
    });
    assert.ok(atEnd.focused, 'die Nachrichtenliste nimmt den Fokus');
    await key('\uE00E'); // PageUp
    await until('eine Seite weiter oben', async () => (await view()).scrollTop < atEnd.top - atEnd.page / 2);
    // From Home on, every frame's top is recorded until nothing older is left to read.
    await app.execute(() => {
      const list = document.querySelector('[data-testid="message-list"]');
      const seen = (window.__homeTops = []);
      const look = () => requestAnimationFrame(() => {
        const older = parseFloat(list.querySelector('.older')?.style.height || '0');
        if (seen.length > 0 || list.scrollTop === 0) seen.push(list.scrollTop);
        if ((seen.length > 0 && older === 0) || seen.length > 1200) window.__homeDone = true;
        else look();
      });
      look();
    });
    await key('\uE011'); // Home
    await until('alles gelesen', () => app.execute(() => window.__homeDone === true));
    const tops = await app.execute(() => window.__homeTops);
    assert.deepEqual([...new Set(tops)], [0]);
    await until('die erste Nachricht oben im Bild', async () => {
      const v = await view();
      return v.firstInView === 'lang-0000' && v.scrollTop === 0;
    });
    assert.equal(await older(), 0);
  });
});
