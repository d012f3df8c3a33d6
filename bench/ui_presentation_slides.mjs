// Benchmark: big slides in the presentation window of the real program. For each of three slides
// (a text of 1 MB on one line, a flowchart with 499 edges, 1 MB of code) it measures the frame
// times (requestAnimationFrame deltas in the page) while the slide is
//   - Zeigen: sent and shown for the first time (a diagram drawn, code starting to type);
//   - Erneut: shown again after a small slide in between;
//   - Durchblättern: skipped through (next and back by key, ten times, 30 ms apart);
//   - Zum Ende: (code only) jumped to the end with "⏭".
// Goal: no frame over 100 ms in any phase.
//
//   VELMORA_BIN=build/velmora node bench/ui_presentation_slides.mjs [input numbers]
//     input numbers: comma list of 1..3 (default all).
import { launch } from '../tests/e2e/lib/harness.mjs';
import { until } from '../tests/e2e/lib/until.mjs';
import { patient } from './lib/frame_recorder.mjs';

const PICK = process.argv[2] ? process.argv[2].split(',').map(Number) : null;
const GOAL_MS = 100;
const SETTLE_MS = 1500;
const WAIT_MS = 120_000;

function flowchart(edges) {
  const lines = ['graph TD'];
  for (let i = 0; i < edges; i++) lines.push(`  N${i % 120}[Knoten ${i % 120}] --> N${(i * 7 + 1) % 120}[Knoten ${(i * 7 + 1) % 120}]`);
  return lines.join('\n');
}
const INPUTS = [
  ['Text 1 MB in einer Zeile', { type: 'text', title: 'Langer Text', content: 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(29128).slice(0, 1 << 20) }],
  ['Flowchart 499 Kanten', { type: 'mermaid', title: 'Großes Diagramm', content: flowchart(499) }],
  ['Code 1 MB', { type: 'code', title: 'Langer Code', language: 'js', content: 'const wert = a < b && c > "d"; // Zeile\n'.repeat(26215).slice(0, 1 << 20) }],
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);

const startRecorder = (app) =>
  app.execute(() => {
    if (window.__rec) window.__rec.run = false;
    const r = (window.__rec = { frames: [], prev: null, run: true });
    const tick = (t) => {
      if (!r.run) return;
      if (r.prev !== null) r.frames.push(t - r.prev);
      r.prev = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
// The frames since the recorder started, once `ready` holds and SETTLE_MS more have passed.
async function framesAfter(app, what, ready) {
  await until(what, patient(ready), WAIT_MS, 100);
  await sleep(SETTLE_MS);
  const frames = await until(`${what}: Frames`, patient(() => app.execute(() => window.__rec.frames.slice())), WAIT_MS, 200);
  return frames.sort((a, b) => a - b);
}
const counter = (app) => app.execute(() => document.querySelector('[data-testid="slide-counter"]')?.textContent ?? null);
const click = (app, title) => app.execute((t) => document.querySelector(`button[title="${t}"]`)?.click(), title);

function bodyShown(app, slide) {
  return () =>
    app.execute((type) => {
      if (type === 'mermaid') return Boolean(document.querySelector('[data-testid="mermaid-diagram"] svg, [data-testid="mermaid-error"]'));
      if (type === 'code') return (document.querySelector('[data-testid="code-text"]')?.textContent ?? '').length > 0;
      return (document.querySelector('[data-testid="slide-text"]')?.textContent ?? '').length > 0;
    }, slide.type);
}

async function measure(name, slide) {
  const app = await launch({});
  const row = { name };
  try {
    await app.waitForPage();
    await app.invokeOk('presentation_open');
    await app.switchToPage('/presentation');
    await until('Willkommen', () => counter(app).then((c) => c === '1 / 1'), 30_000);

    await startRecorder(app);
    await app.invokeOk('presentation_send_slide', { slide });
    row.show = await framesAfter(app, 'Zeigen', async () => (await counter(app)) === '2 / 2' && (await bodyShown(app, slide)()));

    await app.invokeOk('presentation_send_slide', { slide: { type: 'text', title: 'Dazwischen', content: 'Kurz.' } });
    await until('kleine Slide', () => counter(app).then((c) => c === '3 / 3'), WAIT_MS);
    await startRecorder(app);
    await click(app, 'Zurück');
    row.again = await framesAfter(app, 'Erneut', async () => (await counter(app)) === '2 / 3' && (await bodyShown(app, slide)()));

    await startRecorder(app);
    // Keys as a user holding them would send them: each press its own task, 30 ms apart.
    await app.execute(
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
    row.skip = await framesAfter(app, 'Durchblättern', async () => (await counter(app)) === '2 / 3' && (await bodyShown(app, slide)()));

    if (slide.type === 'code') {
      await startRecorder(app);
      await click(app, 'Zum Ende');
      row.end = await framesAfter(app, 'Zum Ende', () =>
        app.execute((n) => (document.querySelector('[data-testid="code-text"]')?.textContent ?? '').length >= n, slide.content.length),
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
  console.log(`${name}: Zeigen ${fmt(row.show)} | Erneut ${fmt(row.again)} | Durchblättern ${fmt(row.skip)} | Zum Ende ${fmt(row.end)}`);
}
const worst = Math.max(...rows.flatMap((r) => [r.show, r.again, r.skip, r.end].filter(Boolean).map((f) => f[f.length - 1])));
console.log(`Längster Frame: ${worst.toFixed(0)} ms (Ziel ≤ ${GOAL_MS} ms) ${worst <= GOAL_MS ? '✅' : '❌'}`);
process.exitCode = worst <= GOAL_MS ? 0 : 1;
