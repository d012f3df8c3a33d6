// The detached chat window and the presentation window in the real program against the stand-in
// daemon (whose turns the suite plays itself): a message sent in the detached window is stored once,
// also when the chat is reattached mid-turn; dictation gets WebKit's fake microphone there, and the
// user closing that window brings the chat back;
// a chat moved between windows during a turn shows what is stored once the turn has ended; a window
// reloaded mid-turn leaves the answer stored exactly once, and the presentation keeps its slides;
// a plan answer opens the presentation window with its overview, a diagram with visible node labels
// and a code slide; the first slide of a window still loading arrives; a diagram's links lead
// nowhere and its labels show whatever its directive says; hostile diagram sources run nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';

const ENTER = '\uE007';
// The presentation's shown slide (the ones shown before stay in the page, hidden).
const SHOWN_SLIDE = '.presentation [data-testid="slide"][data-shown="true"]';

const PLAN = [
  '# Umbau des Loggers',
  '',
  'Dieser Plan beschreibt den Umbau in drei Schritten, mit Diagramm und Code.',
  '',
  '## Architektur',
  '',
  '```mermaid',
  'graph TD',
  '  A[Eingangsstufe] --> B[Verarbeitungsstufe]',
  '```',
  '',
  '## Implementierung',
  '',
  '```rust',
  'fn main() { println!("log"); }',
  '```',
  '',
  '## Verifizierung',
  '',
  'Nach jeder Phase laufen die Tests, und ihre Ergebnisse landen im Protokoll.',
].join('\n');

describe('detached chat and presentation windows', () => {
  let app;
  let daemon;
  let run;
  let mainHandle;
  let turnSeq = 0;

  async function toMain() {
    await app.switchToWindow(mainHandle);
  }
  // Plays one turn of the daemon: started, the text, the result, stopped.
  async function playTurn(text, { beforeResult } = {}) {
    const id = `agent-e2e-${++turnSeq}`;
    await daemon.emit('agent-started', { id, type: 'Main', task: 'e2e', model: 'opus' });
    await daemon.emit('text', { text });
    if (beforeResult) await beforeResult();
    await daemon.emit('result', { session_id: `claude-${id}`, cost: 0, tokens: { input: 1, output: 1 }, model: 'opus', text });
    await daemon.emit('agent-stopped', { id });
    await daemon.emit('all-stopped', {});
  }
  async function storedMessages() {
    const session = await app.invokeOk('get_active_session');
    if (!session) return [];
    return (await app.invokeOk('load_messages', { sessionId: session.id })).map((m) => `${m.role}: ${m.content}`);
  }
  async function sendFromMain(text) {
    await toMain();
    await until('Chat im Hauptfenster', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
    const before = daemon.requests('message').length;
    await app.type('[data-testid="chat-input"]', text + ENTER);
    await until('Nachricht beim Daemon', () => daemon.requests('message').length === before + 1);
  }
  async function sendFromDetached(text) {
    await app.switchToPage('/chat-window');
    await until('Chat-Eingabe im eigenen Fenster', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
    const before = daemon.requests('message').length;
    await app.type('[data-testid="chat-input"]', text + ENTER);
    await until('Nachricht beim Daemon', () => daemon.requests('message').length === before + 1);
  }
  const handleCount = async () => (await app.windowHandles()).length;
  // Window titles as the X server has them (a page's document title is another thing).
  const xWindowsNamed = (title) =>
    spawnSync('xdotool', ['search', '--name', `^${title}$`], { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' })
      .stdout.split('\n')
      .filter(Boolean).length;

  before(async () => {
    // No canned turn: the suite plays each turn through the daemon's control channel.
    run = await launchWithStandIn({ scenario: { turn: [] } });
    ({ app, daemon } = run);
    mainHandle = (await app.windowHandles())[0];
  });

  after(async () => {
    await run?.quit();
  });

  test('detach, send in the detached window, reattach: the turn is stored once', async () => {
    await app.invokeOk('chat_window_open');
    await app.invokeOk('chat_window_open'); // only brought to the front
    await untilEqual('zwei Fenster', handleCount, 2);
    await until('Platzhalter im Hauptfenster', () => app.execute(() => document.body.textContent.includes('Chat ist in einem eigenen Fenster.')));

    assert.equal(xWindowsNamed('Claude — Chat'), 1);
    await sendFromDetached('Frage aus dem eigenen Fenster');
    await playTurn('Antwort ins eigene Fenster');
    await toMain();
    await untilEqual('einmal gespeichert', storedMessages, [
      'user: Frage aus dem eigenen Fenster',
      'assistant: Antwort ins eigene Fenster',
    ]);

    await app.invokeOk('chat_window_close');
    await untilEqual('ein Fenster', handleCount, 1);
    await until('Chat wieder im Hauptfenster', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
  });

  test('the chat reattached mid-turn: the main window stores the answer once', async () => {
    const stored = (await storedMessages()).length;
    await app.invokeOk('chat_window_open');
    await sendFromDetached('Frage, dann zurück');
    await toMain();
    await playTurn('Antwort nach dem Zurückholen', {
      beforeResult: async () => {
        await app.invokeOk('chat_window_close');
        await untilEqual('ein Fenster', handleCount, 1);
      },
    });
    await until('Antwort gespeichert', async () => (await storedMessages()).length >= stored + 2);
    // A moment for a second writer, were there one.
    await new Promise((r) => setTimeout(r, 500));
    const all = await storedMessages();
    assert.deepEqual(all.slice(stored), ['user: Frage, dann zurück', 'assistant: Antwort nach dem Zurückholen']);
  });

  // What a window shows (id and role of each message, and the text of the last) against what is stored.
  const shownList = () =>
    app.execute(() => {
      const all = [...document.querySelectorAll('[data-testid="message"]')];
      return { ids: all.map((m) => `${m.dataset.role}:${m.dataset.id}`), last: all.at(-1)?.textContent ?? '' };
    });
  async function storedIds() {
    const session = await app.invokeOk('get_active_session');
    return (await app.invokeOk('load_messages', { sessionId: session.id })).map((m) => `${m.role}:${m.id}`);
  }

  // Mid-turn moves: the chat changes windows while a turn runs; after the turn the window that
  // shows the chat shows exactly what is stored, the answer included.
  for (const move of ['detach mid-turn', 'reattach mid-turn after sending from the detached window']) {
    test(`mid-turn moves: ${move}`, async () => {
      const id = `agent-e2e-${++turnSeq}`;
      const question = `Frage (${move})`;
      const answer = [`Antwort (${move}): erster Teil.`, ' Zweiter Teil.', ' Schluss.'];
      let showing;
      if (move === 'detach mid-turn') {
        await sendFromMain(question);
        await daemon.emit('agent-started', { id, type: 'Main', task: 'e2e', model: 'opus' });
        await daemon.emit('text', { text: answer[0] });
        await app.invokeOk('chat_window_open');
        await app.switchToPage('/chat-window');
        showing = '/chat-window';
        await until('Frage im eigenen Fenster', async () => (await shownList()).ids.length > 0 && (await app.execute(() => document.body.textContent)).includes(question));
      } else {
        await app.invokeOk('chat_window_open');
        await sendFromDetached(question);
        await daemon.emit('agent-started', { id, type: 'Main', task: 'e2e', model: 'opus' });
        await daemon.emit('text', { text: answer[0] });
        await toMain();
        await app.invokeOk('chat_window_close');
        await untilEqual('ein Fenster', handleCount, 1);
        showing = '/';
      }
      await daemon.emit('text', { text: answer[1] });
      await daemon.emit('text', { text: answer[2] });
      await daemon.emit('result', { session_id: `claude-${id}`, cost: 0, tokens: { input: 1, output: 1 }, model: 'opus', text: answer.join('') });
      await daemon.emit('agent-stopped', { id });
      await daemon.emit('all-stopped', {});
      if (showing === '/') await toMain();
      else await app.switchToPage(showing);
      await until('Antwort gespeichert', async () => (await storedMessages()).at(-1) === `assistant: ${answer.join('')}`);
      await untilEqual('gezeigt wie gespeichert', async () => (await shownList()).ids, await storedIds());
      assert.ok((await shownList()).last.includes(answer.join('')), 'die ganze Antwort steht im Fenster');
      assert.equal(await app.execute(() => Boolean(document.querySelector('button[aria-label="Aktive Agents stoppen"]'))), false);
      const all = await storedMessages();
      assert.deepEqual(all.slice(-2), [`user: ${question}`, `assistant: ${answer.join('')}`]);
      if (showing === '/chat-window') {
        await toMain();
        await app.invokeOk('chat_window_close');
        await untilEqual('ein Fenster', handleCount, 1);
      }
    });
  }

  // A window reloaded in the middle of a turn (the engine's reload, `location.reload()`): whichever it
  // is, the answer is stored exactly once and the chat shows it; the presentation keeps its slides.
  const reloadPage = async (path) => {
    await app.switchToPage(path);
    await app.execute(() => {
      window.__e2eOldPage = true;
      setTimeout(() => location.reload(), 20);
    });
    await until(`${path} neu geladen`, async () => {
      try {
        return await app.execute(
          (sel) => !window.__e2eOldPage && document.querySelector(sel) !== null,
          path === '/presentation' ? '[data-testid="slide-counter"]' : '[data-testid="chat-input"]',
        );
      } catch {
        return false; // the page is between the two documents
      }
    });
  };
  const counter = () => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent);
  const shownTitle = () => app.execute((sel) => document.querySelector(`${sel} .title`)?.textContent ?? null, SHOWN_SLIDE);
  for (const [reloaded, sender] of [
    ['/', '/'],
    ['/chat-window', '/chat-window'],
    ['/presentation', '/'],
  ]) {
    test(`reloaded mid-turn: ${reloaded} (the chat in ${sender}) → the answer is stored exactly once`, async () => {
      const id = `agent-e2e-${++turnSeq}`;
      const question = `Frage vor dem Neuladen von ${reloaded}`;
      const answer = [`Antwort (${reloaded}): vor dem Neuladen.`, ' Nach dem Neuladen.'];
      let slides = null;
      try {
        if (reloaded === '/presentation') {
          await toMain();
          await app.invokeOk('presentation_send_slide', { slide: { type: 'text', title: 'Erste', content: 'Eins.' } });
          await app.invokeOk('presentation_send_slide', { slide: { type: 'text', title: 'Zweite', content: 'Zwei.' } });
          await app.switchToPage('/presentation');
          await untilEqual('drei Slides', counter, '3 / 3');
          await app.execute(() => document.querySelector('button[title="Zurück"]').click());
          await untilEqual('die zweite gezeigt', counter, '2 / 3');
          slides = { counter: await counter(), title: await shownTitle() };
        }
        if (sender === '/chat-window') {
          await app.invokeOk('chat_window_open');
          await sendFromDetached(question);
        } else {
          await sendFromMain(question);
        }
        await daemon.emit('agent-started', { id, type: 'Main', task: 'e2e', model: 'opus' });
        await daemon.emit('text', { text: answer[0] });
        await app.switchToPage(sender);
        await until('erster Teil gezeigt', async () => (await app.execute(() => document.body.textContent)).includes(answer[0]));

        await reloadPage(reloaded);
        if (reloaded === sender) {
          await until('Frage wieder gezeigt', async () => (await app.execute(() => document.body.textContent)).includes(question));
          // The rest of the turn comes once the reloaded page listens: a result the daemon sends
          // while the only window's page is still loading is heard by nobody.
          await until('Event-Listener des neu geladenen Fensters', () =>
            app.execute(() => performance.getEntriesByName('event-listeners-ready').length > 0),
          );
        }
        await daemon.emit('text', { text: answer[1] });
        await daemon.emit('result', { session_id: `claude-${id}`, cost: 0, tokens: { input: 1, output: 1 }, model: 'opus', text: answer.join('') });
        await daemon.emit('agent-stopped', { id });
        await daemon.emit('all-stopped', {});

        await until('Antwort gespeichert', async () => (await storedMessages()).includes(`assistant: ${answer.join('')}`));
        await app.switchToPage(sender);
        await until('ganze Antwort gezeigt', async () => (await shownList()).last.includes(answer.join('')));
        await untilEqual('gezeigt wie gespeichert', async () => (await shownList()).ids, await storedIds());
        // A moment for a second writer, were there one.
        await new Promise((r) => setTimeout(r, 500));
        const all = await storedMessages();
        assert.equal(all.filter((m) => m === `assistant: ${answer.join('')}`).length, 1, 'genau einmal gespeichert');
        assert.deepEqual(all.slice(-2), [`user: ${question}`, `assistant: ${answer.join('')}`]);

        if (slides) {
          await app.switchToPage('/presentation');
          assert.deepEqual({ counter: await counter(), title: await shownTitle() }, slides, 'die Slides von vor dem Neuladen');
        }
      } finally {
        // Back to the main window alone, also when a step failed: the next tests start there.
        await toMain();
        if (sender === '/chat-window') await app.invokeOk('chat_window_close');
        if (reloaded === '/presentation') await app.invokeOk('presentation_close');
        await untilEqual('ein Fenster', handleCount, 1);
      }
    });
  }

  test('dictation in the detached window gets the microphone; the user closing it reattaches the chat', async () => {
    await toMain();
    await app.invokeOk('chat_window_open');
    await app.switchToPage('/chat-window');
    const probe = (constraints) =>
      app.execute(
        (c) =>
          navigator.mediaDevices.getUserMedia(c).then(
            (s) => {
              const kinds = s.getTracks().map((t) => t.kind).join();
              s.getTracks().forEach((t) => t.stop());
              return `granted:${kinds}`;
            },
            (e) => e.name,
          ),
        constraints,
      );
    // (A WebDriver session answers media requests itself; the window's own rule is tested natively.)
    assert.equal(await probe({ audio: true }), 'granted:audio');

    // The user closes the window: its close handler brings the chat back to the main window.
    await app.webdriver('DELETE', '/window');
    await toMain();
    await untilEqual('ein Fenster', handleCount, 1);
    await until('Chat wieder im Hauptfenster', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
  });

  test('a plan answer opens the presentation with overview, diagram and code', async () => {
    await toMain();
    await until('Chat im Hauptfenster', () => app.execute(() => Boolean(document.querySelector('[data-testid="chat-input"]'))));
    await app.type('[data-testid="chat-input"]', 'Bitte einen Plan' + ENTER);
    await until('Nachricht beim Daemon', () => daemon.requests('message').some((r) => r.message?.includes('Bitte einen Plan')));
    await playTurn(PLAN);

    await app.switchToPage('/presentation');
    assert.equal(xWindowsNamed('Claude — Schulungsmodus'), 1);
    // Welcome, overview, diagram, code, text: the window was made by the first slide.
    await untilEqual('fünf Slides', () => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent), '5 / 5');

    // Slides shown before stay in the page, hidden: only the shown one counts.
    const shown = () =>
      app.execute((sel) => {
        const slide = document.querySelector(sel);
        return {
          title: slide?.querySelector('.title')?.textContent ?? null,
          text: slide?.querySelector('[data-testid="slide-text"]')?.textContent ?? null,
          svgLabels: [...(slide?.querySelectorAll('svg text, svg tspan') ?? [])]
            .filter((t) => t.getBoundingClientRect().width > 0)
            .map((t) => t.textContent.trim())
            .filter(Boolean),
          code: slide?.querySelector('pre code, pre')?.textContent ?? null,
        };
      }, SHOWN_SLIDE);
    const back = () => app.execute(() => document.querySelector('button[title="Zurück"]').click());

    await back(); // the code slide
    await until('Code-Slide', async () => (await shown()).title === 'Implementierung');
    await until('Code tippt sich', async () => ((await shown()).code ?? '').includes('fn'));
    await back(); // the diagram
    await until('Diagramm mit sichtbaren Beschriftungen', async () => {
      const s = await shown();
      return s.title === 'Architektur' && s.svgLabels.some((l) => l.includes('Eingangsstufe')) && s.svgLabels.some((l) => l.includes('Verarbeitungsstufe'));
    });
    await back(); // the overview
    await until('Übersicht', async () => {
      const s = await shown();
      return s.title === '📋 Umbau des Loggers' && s.text?.includes('Dieser Plan beschreibt den Umbau');
    });
    await toMain();
    await app.invokeOk('presentation_close');
    await untilEqual('ein Fenster', handleCount, 1);
  });

  test('the first slide reaches a window that is still loading', async () => {
    await toMain();
    await app.invokeOk('presentation_clear'); // no window: nothing happens
    await app.invokeOk('presentation_send_slide', { slide: { type: 'text', title: 'Sofort', content: 'Gleich beim Öffnen gesendet.' } });
    await app.switchToPage('/presentation');
    await untilEqual('Willkommen und die neue Slide', () => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent), '2 / 2');
    assert.equal(await app.execute((sel) => document.querySelector(`${sel} .title`).textContent, SHOWN_SLIDE), 'Sofort');
    await toMain();
    await app.invokeOk('presentation_close');
    await untilEqual('ein Fenster', handleCount, 1);
  });

  test('diagram links lead nowhere: the presentation window stays, a turn nobody claimed is stored once', async () => {
    await toMain();
    const stored = (await storedMessages()).length;
    const sources = [
      'graph TD\n  A[Zur Hauptseite] --> B[Zum Chat]\n  click A href "/" _self\n  click B href "/chat-window" _self',
      '%%{init: {"flowchart": {"htmlLabels": true}}}%%\ngraph TD\n  C[Erste Beschriftung] --> D[Zweite Beschriftung]\n  click C href "/" _self',
      '%%{init: {"htmlLabels": true, "securityLevel": "loose"}}%%\ngraph TD\n  E[Dritte Beschriftung] --> F[Vierte Beschriftung]\n  click E href "/chat-window"',
    ];
    for (const content of sources) await app.invokeOk('presentation_send_slide', { slide: { type: 'mermaid', title: 'Verlinkt', content } });
    await app.switchToPage('/presentation');
    await untilEqual('alle Slides da', () => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent), '4 / 4');
    const labels = [['Zur Hauptseite', 'Zum Chat'], ['Erste Beschriftung', 'Zweite Beschriftung'], ['Dritte Beschriftung', 'Vierte Beschriftung']];
    for (let slide = 3; slide >= 1; slide--) {
      // Every label shows as text, whatever the directive asked for.
      await until(`Beschriftungen von Slide ${slide + 1}`, async () => {
        const shown = await app.execute((sel) =>
          [...document.querySelectorAll(`${sel} svg text`)].map((t) => t.textContent.trim()).filter(Boolean).join('|'),
        SHOWN_SLIDE);
        return labels[slide - 1].every((l) => shown.includes(l));
      });
      const links = await app.execute(() => document.querySelectorAll('.presentation svg a, .presentation svg [href], .presentation svg [*|href]').length);
      assert.equal(links, 0, `Slide ${slide + 1}`);
      // Clicked where the link was, and a navigation the page tries itself.
      await app.execute(() => {
        for (const n of document.querySelectorAll('.presentation svg .node, .presentation svg text')) n.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      });
      await app.execute(() => document.querySelector('button[title="Zurück"]').click());
    }
    await app.execute(() => {
      window.__stillHere = true;
      location.href = '/';
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(new URL(await app.url()).pathname, '/presentation');
    assert.equal(await app.execute(() => window.__stillHere === true && Boolean(document.querySelector('[data-testid="presentation"]'))), true);
    // A reload stays allowed and keeps the page.
    await app.execute(() => setTimeout(() => location.reload(), 0));
    // A script call that meets the unload fails ("no such frame"); the next one reaches the new page.
    await until('neu geladen', () =>
      app
        .execute(() => window.__stillHere !== true && Boolean(document.querySelector('[data-testid="presentation"]')))
        .catch((e) => {
          if (e.webdriverError === 'no such frame') return false;
          throw e;
        }),
    );

    // The daemon starts a turn on its own: the main window alone stores it.
    await toMain();
    await playTurn('Antwort, die niemand bestellt hat');
    await until('Antwort gespeichert', async () => (await storedMessages()).length >= stored + 1);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual((await storedMessages()).slice(stored), ['assistant: Antwort, die niemand bestellt hat']);
    await app.invokeOk('presentation_close');
    await untilEqual('ein Fenster', handleCount, 1);
  });

  test('hostile diagram sources run nothing', async () => {
    await toMain();
    const sources = [
      'graph TD\n  A["<img src=x onerror=\\"window.__hostile = 1\\">"] --> B[Ziel]',
      'graph TD\n  A[Knoten] --> B[Ziel]\n  click A call window.__hostileCall()',
      '%%{init: {"securityLevel": "loose"}}%%\ngraph TD\n  A[Knoten] --> B[Ziel]\n  click A call window.__hostileCall()',
    ];
    for (const content of sources) await app.invokeOk('presentation_send_slide', { slide: { type: 'mermaid', title: 'Feindlich', content } });
    await app.switchToPage('/presentation');
    await untilEqual('alle Slides da', () => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent), '4 / 4');
    await app.execute(() => {
      window.__hostile = 0;
      window.__hostileCall = () => {
        window.__hostile = 2;
      };
    });
    // Each diagram shown, every node clicked.
    for (let shownIndex = 3; shownIndex >= 1; shownIndex--) {
      await until(`Diagramm ${shownIndex}`, () =>
        app.execute(() => Boolean(document.querySelector('.presentation svg') || document.querySelector('.presentation pre'))),
      );
      const state = await app.execute(() => {
        for (const n of document.querySelectorAll('.presentation svg .node, .presentation svg g')) n.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        return {
          img: document.querySelectorAll('.presentation img').length,
          handlers: [...document.querySelectorAll('.presentation *')].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
        };
      });
      assert.deepEqual(state, { img: 0, handlers: 0 }, `Slide ${shownIndex + 1}`);
      await app.execute(() => document.querySelector('button[title="Zurück"]').click());
    }
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.execute(() => window.__hostile), 0);
    await toMain();
    await app.invokeOk('presentation_close');
  });
});
