// The detached chat window and the presentation window in the real program against the stand-in
// daemon (whose turns the suite plays itself): a message sent in the detached window is stored once,
// also when the chat is reattached mid-turn; dictation gets WebKit's fake microphone there, and the
// user closing that window brings the chat back;
// a plan answer opens the presentation window with its overview, a diagram with visible node labels
// and a code slide; the first slide of a window still loading arrives; hostile diagram sources run
// nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';

const ENTER = '\uE007';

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

    const shown = () =>
      app.execute(() => ({
        title: document.querySelector('.presentation .title')?.textContent ?? null,
        text: document.querySelector('[data-testid="slide-text"]')?.textContent ?? null,
        svgLabels: [...document.querySelectorAll('.presentation svg text, .presentation svg tspan')]
          .filter((t) => t.getBoundingClientRect().width > 0)
          .map((t) => t.textContent.trim())
          .filter(Boolean),
        code: document.querySelector('.presentation pre code, .presentation pre')?.textContent ?? null,
      }));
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
    assert.equal(await app.execute(() => document.querySelector('.presentation .title').textContent), 'Sofort');
    await toMain();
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
