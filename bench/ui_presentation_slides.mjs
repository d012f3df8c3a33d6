// Benchmark: big slides in the presentation window of the real program. For each slide (a text of
// 1 MB on one line, a flowchart with 499 edges, 1 MB of code, a flowchart with 10 edges that is
// drawn at once, a title of 1 MB on one line, a class diagram with 140 dotted relations, a sequence
// diagram with 149 messages, an entity diagram with 140 relations, a two-line flowchart with a
// label of 1 MB, and the largest diagrams of each kind that are still drawn at once) it measures
// the frame times (requestAnimationFrame deltas in the page, bench/lib/frame_recorder.mjs) while
//   - Öffnen: the window opens and prepares the diagram library while idle (loading it, drawing a
//     small diagram), from its first slide on, for a few seconds;
// and while the slide is
//   - Zeigen: sent and shown for the first time (a diagram drawn, code starting to type); the
//     window has been open for a few seconds, as it has when a plan arrives;
//   - Erneut: shown again after a small slide in between;
//   - Durchblättern: skipped through (next and back by key, ten times, 30 ms apart);
//   - Zum Ende: (code only) jumped to the end with "⏭".
// A diagram too big to be drawn on its own shows its source. After these phases it is
// drawn on request ("Trotzdem zeichnen": the user chose to wait, that frame is reported, not held
// to the goal) and measured again as
//   - Gezeichnet erneut / Gezeichnet durchblättern: the drawing shown again and skipped through.
// Goal: no frame over 100 ms in any phase but the drawing on request (opening included).
//
//   VELMORA_BIN=build/velmora node bench/ui_presentation_slides.mjs [input numbers]
//     input numbers: comma list of 1..14 (default all).
import { launch } from '../tests/e2e/lib/harness.mjs';
import { until } from '../tests/e2e/lib/until.mjs';
import { installFrameRecorder, patient, settledFrames } from './lib/frame_recorder.mjs';

const PICK = process.argv[2] ? process.argv[2].split(',').map(Number) : null;
const GOAL_MS = 100;
const SETTLE_MS = 1500;
// What the window does once it is open (loading the diagram library while idle) is done by the
// time a plan's slides arrive.
const OPEN_MS = 5000;
const WAIT_MS = 120_000;

function flowchart(edges) {
  const lines = ['graph TD'];
  for (let i = 0; i < edges; i++) lines.push(`  N${i % 120}[Knoten ${i % 120}] --> N${(i * 7 + 1) % 120}[Knoten ${(i * 7 + 1) % 120}]`);
  return lines.join('\n');
}
const related = (header, count, nodes, line) => [header, ...Array.from({ length: count }, (_, i) => `  ${line(`K${i % nodes}`, `K${(i * 7 + 1) % nodes}`, i)}`)].join('\n');
const classDiagram = (relations) => related('classDiagram', relations, 70, (a, b) => `${a} ..> ${b} : nutzt`);
const erDiagram = (relations) => related('erDiagram', relations, 70, (a, b) => `${a} ||--o{ ${b} : hat`);
const sequenceDiagram = (messages) => related('sequenceDiagram', messages, 6, (a, b, i) => `${a}->>${b}: Nachricht ${i}`);
const labelled = (chars) => `graph TD\n  A["${'Beschriftung '.repeat(Math.ceil(chars / 13)).slice(0, chars)}"] --> B`;
// The largest of each kind drawn at once (the limits of src/windows/diagram_size.ts).
const LIMITS = { links: 20, messages: 20, label: 500 };
const INPUTS = [
  ['Text 1 MB in einer Zeile', { type: 'text', title: 'Langer Text', content: 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(29128).slice(0, 1 << 20) }],
  ['Flowchart 499 Kanten', { type: 'mermaid', title: 'Großes Diagramm', content: flowchart(499) }],
  ['Code 1 MB', { type: 'code', title: 'Langer Code', language: 'js', content: 'const wert = a < b && c > "d"; // Zeile\n'.repeat(26215).slice(0, 1 << 20) }],
  ['Flowchart 10 Kanten', { type: 'mermaid', title: 'Kleines Diagramm', content: flowchart(10) }],
  ['Titel 1 MB in einer Zeile', { type: 'text', title: 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(29128).slice(0, 1 << 20), content: 'Kurz.' }],
  ['Klassendiagramm 140 gestrichelte Beziehungen', { type: 'mermaid', title: 'Klassen', content: classDiagram(140) }],
  ['Sequenzdiagramm 149 Nachrichten', { type: 'mermaid', title: 'Ablauf', content: sequenceDiagram(149) }],
  ['ER-Diagramm 140 Beziehungen', { type: 'mermaid', title: 'Daten', content: erDiagram(140) }],
  ['Flowchart 2 Zeilen, Beschriftung 1 MB', { type: 'mermaid', title: 'Lange Beschriftung', content: labelled(1 << 20) }],
  [`Flowchart ${LIMITS.links} Kanten (Grenze)`, { type: 'mermaid', title: 'Grenze', content: flowchart(LIMITS.links) }],
  [`Klassendiagramm ${LIMITS.links} Beziehungen (Grenze)`, { type: 'mermaid', title: 'Grenze', content: classDiagram(LIMITS.links) }],
  [`Sequenzdiagramm ${LIMITS.messages} Nachrichten (Grenze)`, { type: 'mermaid', title: 'Grenze', content: sequenceDiagram(LIMITS.messages) }],
  [`ER-Diagramm ${LIMITS.links} Beziehungen (Grenze)`, { type: 'mermaid', title: 'Grenze', content: erDiagram(LIMITS.links) }],
  [`Flowchart, Beschriftung ${LIMITS.label - 11} Zeichen (Grenze)`, { type: 'mermaid', title: 'Grenze', content: labelled(LIMITS.label - 11) }],
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);

// The typing of a code slide never ends: its changes do not keep the page from counting as settled.
const startRecorder = (app) => installFrameRecorder(app, { ignore: '[data-testid="code-text"]' });
// The frames since the recorder started, once `ready` holds, SETTLE_MS more have passed (switching a
// kept slide changes attributes only, which the recorder does not watch) and the page is settled.
async function framesAfter(app, what, ready) {
  await until(what, patient(ready), WAIT_MS, 100);
  await sleep(SETTLE_MS);
  return settledFrames(app, what, WAIT_MS);
}
const counter = (app) => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent ?? null);
const click = (app, title) => app.execute((t) => document.querySelector(`button[title="${t}"]`)?.click(), title);

// The shown slide (slides shown before stay in the page, hidden); a build that keeps none has no
// such element, and the page is searched instead.
const SHOWN = '[data-testid="slide"][data-shown="true"]';

function bodyShown(app, slide) {
  return () =>
    app.execute(
      (type, shown) => {
        const s = document.querySelector(shown) ?? document;
        if (type === 'mermaid')
          return Boolean(s.querySelector('[data-testid="mermaid-diagram"] svg, [data-testid="mermaid-error"], [data-testid="mermaid-source"]'));
        if (type === 'code') return (s.querySelector('[data-testid="code-text"]')?.textContent ?? '').length > 0;
        return (s.querySelector('[data-testid="slide-text"]')?.textContent ?? '').length > 0;
      },
      slide.type,
      SHOWN,
    );
}

const drawn = (app) => () => app.execute((shown) => Boolean((document.querySelector(shown) ?? document).querySelector('[data-testid="mermaid-diagram"] svg')), SHOWN);

// Keys as a user holding them would send them: each press its own task, 30 ms apart.
const skipThrough = (app) =>
  app.execute(
    () =>
      new Promise((done) => {
        let n = 0;
        const press = () => {
          const key = n % 2 === 0 ? 'ArrowRight' : 'ArrowLeft';
          window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
          if (++n < 20) setTimeout(press, 30);
          else done();
        };
        press();
      }),
  );

async function measure(name, slide) {
  const app = await launch({});
  const row = { name };
  try {
    await app.waitForPage();
    await app.invokeOk('presentation_open');
    await app.switchToPage('/presentation');
    await until('Willkommen', () => counter(app).then((c) => c === '1 / 1'), 30_000);
    await startRecorder(app);
    await sleep(OPEN_MS);
    row.open = await settledFrames(app, 'Öffnen', WAIT_MS);

    await startRecorder(app);
    await app.invokeOk('presentation_send_slide', { slide });
    row.show = await framesAfter(app, 'Zeigen', async () => (await counter(app)) === '2 / 2' && (await bodyShown(app, slide)()));

    await app.invokeOk('presentation_send_slide', { slide: { type: 'text', title: 'Dazwischen', content: 'Kurz.' } });
    await until('kleine Slide', () => counter(app).then((c) => c === '3 / 3'), WAIT_MS);
    await startRecorder(app);
    await click(app, 'Zurück');
    row.again = await framesAfter(app, 'Erneut', async () => (await counter(app)) === '2 / 3' && (await bodyShown(app, slide)()));

    await startRecorder(app);
    await skipThrough(app);
    row.skip = await framesAfter(app, 'Durchblättern', async () => (await counter(app)) === '2 / 3' && (await bodyShown(app, slide)()));

    if (slide.type === 'mermaid' && (await app.execute((shown) => Boolean((document.querySelector(shown) ?? document).querySelector('[data-testid="mermaid-source"]')), SHOWN))) {
      await startRecorder(app);
      await app.execute((shown) => [...(document.querySelector(shown) ?? document).querySelectorAll('button')].find((b) => b.textContent === 'Trotzdem zeichnen')?.click(), SHOWN);
      row.drawn = await framesAfter(app, 'Trotzdem zeichnen', drawn(app));
      await click(app, 'Weiter');
      await until('kleine Slide', () => counter(app).then((c) => c === '3 / 3'), WAIT_MS);
      await startRecorder(app);
      await click(app, 'Zurück');
      row.drawnAgain = await framesAfter(app, 'Gezeichnet erneut', async () => (await counter(app)) === '2 / 3' && (await drawn(app)()));
      await startRecorder(app);
      await skipThrough(app);
      row.drawnSkip = await framesAfter(app, 'Gezeichnet durchblättern', async () => (await counter(app)) === '2 / 3' && (await drawn(app)()));
    }

    if (slide.type === 'code') {
      await startRecorder(app);
      await click(app, 'Zum Ende');
      row.end = await framesAfter(app, 'Zum Ende', () =>
        app.execute((n, shown) => ((document.querySelector(shown) ?? document).querySelector('[data-testid="code-text"]')?.textContent ?? '').length >= n, slide.content.length, SHOWN),
      );
    }
  } finally {
    await app.quit();
  }
  return row;
}

const fmt = (frames) => (frames ? `max ${frames[frames.length - 1].toFixed(0)} / p95 ${quantile(frames, 0.95).toFixed(0)} ms` : '-');
const rows = [];
for (const [i, [name, slide]] of INPUTS.entries()) {
  if (PICK && !PICK.includes(i + 1)) continue;
  const row = await measure(name, slide);
  rows.push(row);
  console.log(`${name}: Öffnen ${fmt(row.open)} | Zeigen ${fmt(row.show)} | Erneut ${fmt(row.again)} | Durchblättern ${fmt(row.skip)} | Zum Ende ${fmt(row.end)}`);
  if (row.drawn)
    console.log(
      `${name}, auf Wunsch gezeichnet: Trotzdem zeichnen ${fmt(row.drawn)} (gewählt, ohne Ziel) | Gezeichnet erneut ${fmt(row.drawnAgain)} | Gezeichnet durchblättern ${fmt(row.drawnSkip)}`,
    );
}
const worst = Math.max(
  ...rows.flatMap((r) => [r.open, r.show, r.again, r.skip, r.end, r.drawnAgain, r.drawnSkip].filter(Boolean).map((f) => f[f.length - 1])),
);
console.log(`Längster Frame: ${worst.toFixed(0)} ms (Ziel ≤ ${GOAL_MS} ms) ${worst <= GOAL_MS ? '✅' : '❌'}`);
process.exitCode = worst <= GOAL_MS ? 0 : 1;
