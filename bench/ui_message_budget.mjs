// Benchmark: big and pathological agent answers in the real window. For each of six inputs (a 1 MB
// line without blanks, lists nested 1,000 and 300 levels deep, "*a **b" repeated to 140 KB, "[" ×
// 50,000, a 20,000-line code block) it measures the frame times (requestAnimationFrame deltas in the
// page) in three phases:
//   - Stream: the answer arrives from the stand-in daemon in 200 text chunks at 100 chunks/s;
//   - Ende: the turn ends (result, agents stopped) and the message comes to rest;
//   - Neu laden: the page is reloaded; its start-up loads the stored message and shows it.
// Goal: no frame over 100 ms in any phase. The table also gives how the message is shown
// (Markdown or plain text) and the longest answer time of a script call made while streaming.
//
//   VELMORA_BIN=build/velmora node bench/ui_message_budget.mjs [phases] [input numbers]
//     phases: comma list of stream, rest, reload (default all three). With "reload" alone the
//     message is stored directly (no stream), to measure a one-shot render on its own.
//     input numbers: comma list of 1..6 (default all).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/lib/harness.mjs';
import { control, standIn } from '../tests/e2e/lib/stand_in.mjs';
import { until } from '../tests/e2e/lib/until.mjs';
import { installFrameRecorder, patient, settledFrames } from './lib/frame_recorder.mjs';

const PHASES = (process.argv[2] || 'stream,rest,reload').split(',');
const PICK = process.argv[3] ? process.argv[3].split(',').map(Number) : null;
const CHUNKS = 200;
const RATE = 100;
const GOAL_MS = 100;
const PHASE_TIMEOUT = 15 * 60_000;

const nestedList = (levels) => {
  let s = '';
  for (let i = 0; i < levels; i++) s += '  '.repeat(i) + `- Ebene ${i}\n`;
  return s;
};
const INPUTS = [
  ['1-MB-Zeile ohne Leerzeichen', () => 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(29128).slice(0, 1 << 20)],
  ['Liste 1.000 Ebenen (1 MB)', () => nestedList(1000)],
  ['Liste 300 Ebenen', () => nestedList(300)],
  ['"*a **b" bis 140 KB', () => '*a **b'.repeat(Math.ceil((140 * 1024) / 6))],
  ['"[" × 50.000', () => '['.repeat(50_000)],
  ['Codeblock 20.000 Zeilen', () => '```js\n' + 'const wert = a < b && c > "d";\n'.repeat(20_000) + '```\n'],
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;

const shownAs = (app) =>
  app.execute(() => {
    const all = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')];
    const m = all[all.length - 1];
    if (!m) return 'fehlt';
    return m.querySelector('.plain-text') ? 'Text' : 'Markdown';
  });

async function measure(index, name, text) {
  const work = mkdtempSync(join(tmpdir(), 'velmora-bench-budget-'));
  const controlPath = join(work, 'control.sock');
  const emit = async (event, payload) => {
    const answer = await control(controlPath, { op: 'emit', line: JSON.stringify({ type: 'event', event, payload }) });
    if (answer !== 'ok') throw new Error(`emit ${event}: ${answer}`);
  };
  const app = await launch({ env: { VELMORA_TEST_BRIDGE_SCRIPT: standIn, VELMORA_TEST_BRIDGE_CONTROL: controlPath } });
  const row = { name, size: kb(text.length) };
  try {
    await app.waitForPage();
    await app.waitForLine(/^✅ Claude Bridge bereit$/, 30_000);
    const session = (await app.invoke('create_session', { title: `Budget ${index}` })).value;
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Start-up', () => app.execute(() => document.querySelector('[data-testid="version"]')?.textContent ?? null), 30_000);

    if (PHASES.includes('stream') || PHASES.includes('rest')) {
      await installFrameRecorder(app);
      await emit('agent-started', { id: 'agent-budget', type: 'Main', task: 'Budget', model: 'sonnet' });
      const size = Math.ceil(text.length / CHUNKS);
      const started = performance.now();
      let slowestCall = 0;
      for (let i = 0, at = 0; at < text.length; i++, at += size) {
        const due = started + (i * 1000) / RATE;
        if (due > performance.now()) await sleep(due - performance.now());
        await emit('text', { text: text.slice(at, at + size) });
        if (i % 20 === 10) {
          const t0 = performance.now();
          await app.execute(() => 1).catch(() => {});
          slowestCall = Math.max(slowestCall, performance.now() - t0);
        }
      }
      const stream = await settledFrames(app, `${name}: Stream gerendert`, PHASE_TIMEOUT);
      row.stream = stream;
      row.call = slowestCall;
      await emit('result', { session_id: `cs-budget-${index}`, cost: 0.01, tokens: { input: 1000, output: 1000 }, model: 'sonnet', text: '' });
      await emit('agent-stopped', { id: 'agent-budget' });
      await emit('all-stopped', {});
      row.rest = await settledFrames(app, `${name}: in Ruhe`, PHASE_TIMEOUT);
      row.shownStream = await shownAs(app);
      await until('gespeicherte Antwort', patient(async () => {
        const rows = (await app.invoke('load_messages', { sessionId: session.id })).value;
        return rows?.some((m) => m.role === 'assistant' && m.content.length === text.length);
      }), 60_000, 200);
    } else {
      const stored = await app.invoke('save_message', {
        message: { id: crypto.randomUUID(), session_id: session.id, role: 'assistant', content: text, model: null, agent_id: null, timestamp: new Date().toISOString() },
      });
      if (!stored.ok) throw new Error(JSON.stringify(stored));
    }

    if (PHASES.includes('reload')) {
      await app.navigate(await app.url());
      await app.waitForPage(PHASE_TIMEOUT);
      const before = await installFrameRecorder(app);
      await until(`${name}: nach dem Neuladen`, patient(() => app.execute(() => document.querySelectorAll('[data-testid="message"][data-role="assistant"] .markdown, [data-testid="message"][data-role="assistant"] .plain-text').length > 0)), PHASE_TIMEOUT, 200);
      row.reload = await settledFrames(app, `${name}: Neu laden`, PHASE_TIMEOUT);
      row.reloadMissed = before > 0;
      row.shownReload = await shownAs(app);
    }
    await app.invoke('stop_bridge_daemon');
  } finally {
    await app.quit();
    rmSync(work, { recursive: true, force: true });
  }
  return row;
}

const fmt = (frames) => (frames ? `max ${frames[frames.length - 1].toFixed(0)} / p95 ${quantile(frames, 0.95).toFixed(0)} ms` : '-');
const worst = (row) => Math.max(...['stream', 'rest', 'reload'].filter((p) => row[p]).map((p) => row[p][row[p].length - 1]));

const rows = [];
for (const [i, [name, make]] of INPUTS.entries()) {
  if (PICK && !PICK.includes(i + 1)) continue;
  const row = await measure(i + 1, name, make());
  rows.push(row);
  console.log(
    `${String(i + 1).padStart(2)} ${name.padEnd(30)} ${row.size.padStart(8)} | Stream ${fmt(row.stream).padEnd(24)} | Ende ${fmt(row.rest).padEnd(24)} | ` +
      `Neu laden ${fmt(row.reload).padEnd(24)}${row.reloadMissed ? ' (vor Messbeginn gezeigt)' : ''} | ` +
      `gezeigt als ${row.shownReload ?? row.shownStream} | Skriptaufruf max ${row.call !== undefined ? `${row.call.toFixed(0)} ms` : '-'} | ` +
      `Ziel ≤ ${GOAL_MS} ms: ${worst(row) <= GOAL_MS ? 'erreicht' : 'verfehlt'}`,
  );
}
