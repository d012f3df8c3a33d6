// Benchmark: 10,000 `text` chunks from the stand-in daemon streamed into one assistant message in the
// real window. Reports the time until the whole text is rendered (first chunk written by the daemon to
// the last DOM change of the message) and the frame times while streaming (requestAnimationFrame
// deltas collected in the page from the first chunk to the last render: median / p95 / max; goal p95
// under 50 ms).
//
// What is compared: the message view's Markdown function is bundled inside the page and not reachable
// from outside, so the one-shot render is the one the page itself makes of the stored message: after
// the turn ends, the stored content (load_messages) must equal the streamed text, the page is reloaded
// (its start-up loads the active session's messages and renders each at rest, a long one over
// several frames), and the `.markdown` HTML of that message must equal the HTML the streamed
// message showed at its end. The frame times of the reloaded page until that render is complete
// are reported as well.
//
// The chunks form a realistic answer: 100 paragraphs of 100 chunks each; every tenth paragraph is a
// fenced code block, the others are prose with bold and inline code. Three runs: a burst (as fast as
// the daemon writes), a paced stream (default 100 chunks/s, a fast agent), and one code block of
// 4,000 lines streamed a line per chunk at the paced rate (the tail is an open fence all along).
// Last, the same answer stored in a session is opened from the session list, then opened again
// after another session (kept rendered): the frame times of each.
//
//   VELMORA_BIN=build/velmora node bench/ui_stream_render.mjs [chunks] [pacedRate] [codeLines]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/lib/harness.mjs';
import { control, standIn } from '../tests/e2e/lib/stand_in.mjs';
import { until } from '../tests/e2e/lib/until.mjs';
import { installFrameRecorder, settledFrames } from './lib/frame_recorder.mjs';

const N = Number(process.argv[2] || 10_000);
const PACED = Number(process.argv[3] || 100);
const CODE_LINES = Number(process.argv[4] || 4_000);
const PER_BLOCK = 100;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The stream as a list of floods ({n, text}); the chunk count adds up to N.
function plan(n) {
  const floods = [];
  let left = n;
  for (let block = 0; left > 0; block++) {
    const size = Math.min(PER_BLOCK, left);
    left -= size;
    if (block % 10 === 9 && size >= 4) {
      floods.push({ n: 1, text: '```js\n' }, { n: size - 3, text: 'const wert = a < b && c > "d";\n' }, { n: 1, text: '```' }, { n: 1, text: '\n\n' });
    } else if (size >= 2) {
      floods.push({ n: size - 1, text: 'Ein Stück **gestreamter** Antwort mit `Code`. ' }, { n: 1, text: '\n\n' });
    } else {
      floods.push({ n: size, text: 'Ende.' });
    }
  }
  return floods;
}

// One fenced block of `lines` lines, a line per chunk; the closing fence and a last sentence follow.
const codePlan = (lines) => [
  { n: 1, text: '```js\n' },
  { n: lines, text: 'const wert = a < b && c > "d";\n' },
  { n: 1, text: '```\n' },
  { n: 1, text: '\nEnde.' },
];

const lastAssistantHtml = (app) =>
  app.execute(() => {
    const all = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')];
    const m = all[all.length - 1];
    return m ? m.querySelector('.markdown')?.innerHTML ?? null : null;
  });

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return `erste Abweichung bei Zeichen ${i}: ${JSON.stringify(a.slice(Math.max(0, i - 40), i + 40))} ≠ ${JSON.stringify(b.slice(Math.max(0, i - 40), i + 40))}`;
}

async function run(rate, floods, what) {
  const work = mkdtempSync(join(tmpdir(), 'velmora-bench-ui-stream-'));
  const controlPath = join(work, 'control.sock');
  const emit = async (event, payload) => {
    if ((await control(controlPath, { op: 'emit', line: JSON.stringify({ type: 'event', event, payload }) })) !== 'ok') throw new Error(`emit ${event} failed`);
  };
  const app = await launch({ env: { VELMORA_TEST_BRIDGE_SCRIPT: standIn, VELMORA_TEST_BRIDGE_CONTROL: controlPath } });
  const label = `${what}, ${rate ? `${rate}/s gepaced` : 'Burst'}`;
  const total = floods.reduce((sum, f) => sum + f.n, 0);
  try {
    await app.waitForPage();
    await app.waitForLine(/^✅ Claude Bridge bereit$/, 30_000);
    // An active session loaded by the page's start-up: the answer is then stored for it.
    const created = await app.invoke('create_session', { title: 'Bench Streaming' });
    if (!created.ok) throw new Error(JSON.stringify(created));
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Start-up mit aktiver Session', () => app.execute(() => document.querySelector('[data-testid="version"]')?.textContent ?? null), 30_000);

    // The idle frame rate of this window, as the baseline for the figures below.
    const idle = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const d = [];
      let prev = null;
      const tick = (t) => {
        if (prev !== null) d.push(t - prev);
        prev = t;
        if (d.length < 60) requestAnimationFrame(tick); else done(d.sort((x, y) => x - y));
      };
      requestAnimationFrame(tick);`);

    // In the page: count the chunks, note every DOM change inside an assistant message, and collect
    // frame deltas from the first chunk on until told to stop.
    await app.execute(async (n) => {
      const b = (window.__bench = { n, got: 0, firstSent: 0, firstRecv: 0, lastRecv: 0, lastRender: 0, lastRenderPerf: 0, renders: 0, frames: [], run: true });
      await window.__VELMORA__.event.listen('claude-text', (e) => {
        const p = e.payload;
        if (typeof p.seq !== 'number') return;
        if (b.got === 0) {
          b.firstSent = p.sentAt;
          b.firstRecv = Date.now();
        }
        b.got++;
        b.lastRecv = Date.now();
      });
      new MutationObserver((records) => {
        if (records.some((r) => r.target.closest?.('[data-testid="message"][data-role="assistant"]'))) {
          b.lastRender = Date.now();
          b.lastRenderPerf = performance.now();
          b.renders++;
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      let prev = null;
      const tick = (t) => {
        if (!b.run) return;
        // Every frame that ends after the first chunk counts, also the one the first chunk fell into.
        if (b.got > 0 && prev !== null) b.frames.push([t, t - prev]);
        prev = t;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }, total);

    await emit('agent-started', { id: 'agent-bench', type: 'Main', task: 'Bench', model: 'sonnet' });
    let expected = '';
    const started = Date.now();
    for (const f of floods) {
      if ((await control(controlPath, { op: 'flood', n: f.n, rate, text: f.text })) !== 'ok') throw new Error('flood failed');
      expected += f.text.repeat(f.n);
    }
    // All chunks in, and the message has not changed for a while: rendered.
    await until(
      'alle Chunks gerendert',
      () => app.execute(() => window.__bench.got >= window.__bench.n && window.__bench.lastRender >= window.__bench.lastRecv && Date.now() - window.__bench.lastRender > 500),
      300_000,
      200,
    );
    const b = await app.execute(() => {
      window.__bench.run = false;
      const { frames, ...rest } = window.__bench;
      return { ...rest, frames };
    });
    const streamedHtml = await lastAssistantHtml(app);
    const wall = (Date.now() - started) / 1000;

    await emit('result', { session_id: 'cs-bench', cost: 0.01, tokens: { input: 1000, output: total }, model: 'claude-sonnet-4-5-20250929', text: 'egal' });
    await emit('agent-stopped', { id: 'agent-bench' });
    await emit('all-stopped', {});
    const session = (await app.invoke('get_active_session')).value;
    const stored = await until('gespeicherte Antwort', async () => {
      const rows = (await app.invoke('load_messages', { sessionId: session.id })).value;
      return rows?.length ? rows : null;
    }, 30_000);
    const restingHtml = await lastAssistantHtml(app);

    // The one-shot render: reload, the start-up renders the stored message at rest.
    await app.navigate(await app.url());
    await app.waitForPage();
    // Frame times from the reloaded page's load on, while it renders the stored message.
    await app.execute(() => {
      const r = (window.__reload = { frames: [], run: true });
      let prev = null;
      const tick = (t) => {
        if (!r.run) return;
        if (prev !== null) r.frames.push(t - prev);
        prev = t;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    // A long message at rest is rendered over several frames: wait until its HTML stops changing.
    let previous = null;
    const reloadedHtml = await until('Nachricht nach dem Neuladen', async () => {
      const html = await lastAssistantHtml(app);
      const settled = html && html.length > 0 && html === previous ? html : null;
      previous = html;
      return settled;
    }, 30_000, 300);
    // The frames while rendering: up to the last one longer than an idle frame's 1.5 times.
    const reloadFrames = await app.execute(() => {
      window.__reload.run = false;
      const f = window.__reload.frames;
      let last = f.length - 1;
      while (last > 0 && f[last] < 25) last--;
      return f.slice(0, last + 1).sort((x, y) => x - y);
    });

    // Frames up to the one that showed the last render; the idle tail while we wait is left out.
    const lastFrame = b.frames.findIndex(([t]) => t >= b.lastRenderPerf);
    // Where the time of one render goes: inserting the final HTML into a fresh element of the message
    // and laying it out, alone (no Markdown parse, no sanitising); the rest of a render is those two.
    const domMs = await app.execute(() => {
      const all = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')];
      const md = all[all.length - 1].querySelector('.markdown');
      const probe = md.cloneNode(false);
      md.parentNode.appendChild(probe);
      const t0 = performance.now();
      probe.innerHTML = md.innerHTML;
      void probe.offsetHeight;
      const ms = performance.now() - t0;
      probe.remove();
      return ms;
    });
    const frames = (lastFrame < 0 ? b.frames : b.frames.slice(0, lastFrame + 1)).map(([, d]) => d).sort((x, y) => x - y);
    const storedOk = stored.length === 1 && stored[0].content === expected;
    console.log(
      `${label}: ${b.got}/${total} Chunks (${expected.length} Zeichen), Render gesamt ${((b.lastRender - b.firstSent) / 1000).toFixed(2)} s ` +
        `(letzter Chunk empfangen nach ${((b.lastRecv - b.firstSent) / 1000).toFixed(2)} s, ${b.renders} DOM-Änderungen, Lauf ${wall.toFixed(2)} s)`,
    );
    console.log(
      `${label}: Frame-Zeit Median ${quantile(frames, 0.5).toFixed(1)} ms, p95 ${quantile(frames, 0.95).toFixed(1)} ms, ` +
        `max ${frames[frames.length - 1].toFixed(1)} ms über ${frames.length} Frames (Ziel p95 < 50 ms: ${quantile(frames, 0.95) < 50 ? 'erreicht' : 'verfehlt'})`,
    );
    console.log(`${label}: Frame-Zeit ohne Last (Basis) Median ${quantile(idle, 0.5).toFixed(1)} ms, max ${idle[idle.length - 1].toFixed(1)} ms`);
    console.log(`${label}: davon DOM-Einfügen + Layout des End-HTML allein ${domMs.toFixed(0)} ms`);
    console.log(
      `${label}: Neuladen: Frame-Zeit Median ${quantile(reloadFrames, 0.5).toFixed(1)} ms, p95 ${quantile(reloadFrames, 0.95).toFixed(1)} ms, ` +
        `max ${reloadFrames[reloadFrames.length - 1].toFixed(1)} ms über ${reloadFrames.length} Frames bis zum fertigen Rendern`,
    );
    console.log(`${label}: gespeicherter Text = gestreamter Text: ${storedOk ? 'ja' : `nein (${stored.length} Zeilen)`}`);
    console.log(`${label}: HTML Ende des Streams = HTML in Ruhe: ${streamedHtml === restingHtml ? 'ja' : `nein, ${firstDifference(streamedHtml, restingHtml)}`}`);
    console.log(
      `${label}: HTML Ende des Streams = einmaliges Rendern nach Neuladen (${reloadedHtml.length} Zeichen): ` +
        `${streamedHtml === reloadedHtml ? 'ja' : `nein, ${firstDifference(streamedHtml, reloadedHtml)}`}`,
    );
    await app.invoke('stop_bridge_daemon');
  } finally {
    await app.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

// The paced answer stored directly in a session, opened from the session list the first time
// (rendered over frames), then after another session again (kept rendered, inserted over frames):
// the frame times until each is shown, and whether both show the same HTML.
async function reopen(floods) {
  const text = floods.map((f) => f.text.repeat(f.n)).join('');
  const work = mkdtempSync(join(tmpdir(), 'velmora-bench-ui-reopen-'));
  const app = await launch({ env: { VELMORA_TEST_BRIDGE_SCRIPT: standIn, VELMORA_TEST_BRIDGE_CONTROL: join(work, 'control.sock') } });
  try {
    await app.waitForPage();
    const long = (await app.invoke('create_session', { title: 'Bench Lang' })).value;
    const stored = await app.invoke('save_message', {
      message: { id: crypto.randomUUID(), session_id: long.id, role: 'assistant', content: text, model: null, agent_id: null, timestamp: new Date().toISOString() },
    });
    if (!stored.ok) throw new Error(JSON.stringify(stored));
    await app.invoke('create_session', { title: 'Bench Leer' });
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('beide Sessions in der Liste', () => app.execute(() => document.querySelectorAll('[data-testid="session-row"]').length >= 2), 30_000);
    const open = async (title) => {
      await installFrameRecorder(app);
      await app.execute((title) => [...document.querySelectorAll('[data-testid="session-row"]')].find((row) => row.textContent.includes(title)).click(), title);
      return { frames: await settledFrames(app, `${title} geöffnet`, 60_000), html: await lastAssistantHtml(app) };
    };
    const first = await open('Bench Lang');
    await open('Bench Leer');
    const again = await open('Bench Lang');
    const fmt = ({ frames }) => `Median ${quantile(frames, 0.5).toFixed(1)} ms, p95 ${quantile(frames, 0.95).toFixed(1)} ms, max ${frames[frames.length - 1].toFixed(1)} ms`;
    console.log(`Gespeicherte Antwort (${text.length} Zeichen) aus der Session-Liste geöffnet: Frame-Zeit ${fmt(first)}`);
    console.log(`Nach einer anderen Session wieder geöffnet (schon gerendert): Frame-Zeit ${fmt(again)}`);
    console.log(`Wieder geöffnet = zuerst geöffnet (HTML): ${first.html && first.html === again.html ? 'ja' : 'nein'}`);
  } finally {
    await app.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

await run(0, plan(N), 'Text');
if (PACED > 0) await run(PACED, plan(N), 'Text');
if (PACED > 0 && CODE_LINES > 0) await run(PACED, codePlan(CODE_LINES), `Codeblock ${CODE_LINES} Zeilen`);
await reopen(plan(N));
