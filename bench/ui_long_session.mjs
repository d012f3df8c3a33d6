// Benchmark: long stored sessions in the real window. For a session of 2,000 and one of 10,000
// messages (short questions, answers of 2-5 KB with lists, inline code and code blocks) it measures
//   - opening it from the session list (a click on its row), opening it again after another
//     session, and reloading the window with it active: time from the click (the reload: from
//     the navigation) to the first frame that shows its messages, the longest frame until the
//     page is quiet, the DOM nodes of the message list, and the growth of the web process's
//     memory (RSS) per opening;
//   - scrolling from the end to the top a page at a time (one PageUp's distance per frame, at most
//     three minutes): frame p95 and max. Older messages are read in while the view comes near
//     them, so the way ends once the view is at the top and nothing stands in above it any more.
// Goals: first messages within 200 ms, no frame over 100 ms, scroll p95 ≤ 50 ms, fewer than 3,000
// DOM nodes in the list, RSS growth under 30 MiB per opening, the same for 10,000 messages.
// Tool cards are not part of a stored session (tool calls are not stored), so none are shown.
//
//   VELMORA_BIN=build/release/velmora node bench/ui_long_session.mjs [sizes]
//     sizes: comma list of message counts (default 2000,10000)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/lib/harness.mjs';
import { standIn } from '../tests/e2e/lib/stand_in.mjs';
import { until } from '../tests/e2e/lib/until.mjs';
import { installFrameRecorder, patient, settledFrames } from './lib/frame_recorder.mjs';

const SIZES = (process.argv[2] || '2000,10000').split(',').map(Number);
const PHASE_TIMEOUT = 10 * 60_000;
const GOALS = { firstMs: 200, frameMs: 100, scrollP95: 50, nodes: 3000, rssMiB: 30 };

// A deterministic mix, so that both builds see the same session.
function conversation(n) {
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const words = 'der die das Datei Funktion Test Fehler Wert Liste Aufruf Puffer Zeile wird nicht und mit für über prüfen lesen schreiben'.split(' ');
  const sentence = () => {
    const k = 6 + Math.floor(rand() * 14);
    let s = '';
    for (let i = 0; i < k; i++) s += (i ? ' ' : '') + words[Math.floor(rand() * words.length)];
    return s[0].toUpperCase() + s.slice(1) + (rand() < 0.3 ? ' mit `wert_' + Math.floor(rand() * 99) + '`.' : '.');
  };
  const code = () => {
    const lines = 4 + Math.floor(rand() * 16);
    let s = '```ts\n';
    for (let i = 0; i < lines; i++) s += `  const wert${i} = lies(puffer, ${i}) ?? standard${i % 3};\n`;
    return s + '```\n';
  };
  const answer = () => {
    const target = 2048 + Math.floor(rand() * 3072);
    let s = '';
    while (s.length < target) {
      const r = rand();
      if (r < 0.15) s += `## ${sentence()}\n\n`;
      else if (r < 0.35) s += `- ${sentence()}\n- ${sentence()}\n- ${sentence()}\n\n`;
      else if (r < 0.5) s += code() + '\n';
      else s += `${sentence()} ${sentence()} ${sentence()}\n\n`;
    }
    return s.trim();
  };
  const start = Date.parse('2026-01-05T08:00:00Z');
  return Array.from({ length: n }, (_, i) => ({
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i % 2 === 0 ? `${sentence()} ${rand() < 0.5 ? sentence() : ''}`.trim() : answer(),
    timestamp: new Date(start + i * 30_000).toISOString(),
  }));
}

// Stores the messages through save_message, in batches run inside the page.
async function store(app, sessionId, rows) {
  for (let at = 0; at < rows.length; at += 500) {
    const batch = rows.slice(at, at + 500).map((m) => ({ ...m, id: crypto.randomUUID(), session_id: sessionId, model: null, agent_id: null }));
    const failed = await app.execute(
      (list) => Promise.all(list.map((message) => window.__VELMORA__.invoke('save_message', { message }).then(() => null, (e) => String(e)))).then((r) => r.filter(Boolean)),
      batch,
    );
    if (failed.length) throw new Error(`save_message: ${failed[0]}`);
  }
}

const webRssKiB = (app) => app.processTree().filter((p) => /^WebKitWebProces/.test(p.name)).reduce((s, p) => s + p.rssKiB, 0);
const listNodes = (app) => app.execute(() => document.querySelector('[data-testid="message-list"]')?.querySelectorAll('*').length ?? 0);

// Runs in the page: clicks the session's row (after this call returns: the page may then be busy
// for longer than a driver request may take) and keeps in window.__firstPaint the time from the
// click to the first frame that shows the message \`lastId\`.
const startOpening = (rowId, lastId) => {
  window.__firstPaint = null;
  const shown = () => document.querySelector(`[data-testid="message"][data-id="${lastId}"]`) !== null;
  setTimeout(() => {
    const t0 = performance.now();
    const wait = () => requestAnimationFrame(() => (shown() ? requestAnimationFrame(() => (window.__firstPaint = performance.now() - t0)) : wait()));
    document.querySelector(`[data-testid="session-row"][data-id="${rowId}"]`).click();
    wait();
  }, 0);
};

async function openSession(app, session, lastId) {
  const before = webRssKiB(app);
  await installFrameRecorder(app);
  await app.execute(startOpening, session.id, lastId);
  const first = await until(`${session.title}: erste Nachrichten`, patient(() => app.execute(() => window.__firstPaint)), PHASE_TIMEOUT, 100);
  const frames = await settledFrames(app, `${session.title}: geöffnet`, PHASE_TIMEOUT);
  return { first, frames, nodes: await listNodes(app), rssMiB: (webRssKiB(app) - before) / 1024 };
}

async function reloadWith(app, session, lastId) {
  await app.invokeOk('resume_session', { id: session.id });
  const before = webRssKiB(app);
  await app.navigate(await app.url());
  await app.waitForPage(PHASE_TIMEOUT);
  await installFrameRecorder(app);
  // From the navigation's start: the page's own start-up loads the active session.
  const first = await until(`${session.title}: nach dem Neuladen`, patient(() => app.execute((id) => {
    if (!document.querySelector(`[data-testid="message"][data-id="${id}"]`)) return null;
    return new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  }, lastId)), PHASE_TIMEOUT, 20);
  const frames = await settledFrames(app, `${session.title}: neu geladen`, PHASE_TIMEOUT);
  return { first, frames, nodes: await listNodes(app), rssMiB: (webRssKiB(app) - before) / 1024 };
}

// One PageUp's distance per frame, from the end to the top; the frame times of the whole way.
async function scrollToTop(app) {
  await app.execute(() => {
    const list = document.querySelector('[data-testid="message-list"]');
    list.scrollTop = list.scrollHeight;
  });
  await installFrameRecorder(app);
  await app.execute(() => {
    const list = document.querySelector('[data-testid="message-list"]');
    window.__scrolled = false;
    window.__pages = 0;
    const until = performance.now() + 180_000;
    const standIn = () => parseFloat(list.querySelector('.older')?.style.height || '0');
    const step = () => {
      if ((list.scrollTop <= 0 && standIn() === 0) || performance.now() > until) {
        window.__scrolled = true;
        return;
      }
      if (list.scrollTop <= 0) return requestAnimationFrame(step); // at the top: the first messages are still being read
      list.scrollTop = Math.max(0, list.scrollTop - list.clientHeight * 0.875);
      window.__pages++;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  await until('oben angekommen', patient(() => app.execute(() => window.__scrolled)), PHASE_TIMEOUT, 500);
  const frames = await settledFrames(app, 'Scrollen', PHASE_TIMEOUT);
  const top = await app.execute(() => {
    const list = document.querySelector('[data-testid="message-list"]');
    return list.scrollTop <= 0 && parseFloat(list.querySelector('.older')?.style.height || '0') === 0;
  });
  return Object.assign(frames, { pages: await app.execute(() => window.__pages), top });
}

const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
const max = (frames) => frames[frames.length - 1] ?? NaN;

async function measure(n) {
  const work = mkdtempSync(join(tmpdir(), 'velmora-bench-long-'));
  const app = await launch({ env: { VELMORA_TEST_BRIDGE_SCRIPT: standIn, VELMORA_TEST_BRIDGE_CONTROL: join(work, 'control.sock') } });
  try {
    await app.waitForPage();
    const rows = conversation(n);
    const long = await app.invokeOk('create_session', { title: `Lang ${n}` });
    await store(app, long.id, rows);
    const other = await app.invokeOk('create_session', { title: 'Andere' });
    await store(app, other.id, conversation(6));
    const lastId = (await app.invokeOk('load_messages', { sessionId: long.id })).at(-1).id;
    const otherLast = (await app.invokeOk('load_messages', { sessionId: other.id })).at(-1).id;
    // The page starts with the other session active; the long one is opened from the list.
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Session-Liste', () => app.execute((id) => !!document.querySelector(`[data-testid="session-row"][data-id="${id}"]`), long.id), 30_000);
    await until('andere Session gezeigt', patient(() => app.execute((id) => !!document.querySelector(`[data-testid="message"][data-id="${id}"]`), otherLast)), 30_000, 100);

    const result = { n, mb: rows.reduce((s, m) => s + m.content.length, 0) / 1e6 };
    result.open = await openSession(app, long, lastId);
    await openSession(app, other, otherLast);
    result.again = await openSession(app, long, lastId);
    result.reload = await reloadWith(app, long, lastId);
    result.scroll = await scrollToTop(app);
    return result;
  } finally {
    await app.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : '-');
for (const n of SIZES) {
  const r = await measure(n);
  const line = (name, o) =>
    `  ${name.padEnd(22)} erste Nachrichten ${f0(o.first).padStart(6)} ms | längster Frame ${f0(max(o.frames)).padStart(6)} ms | ` +
    `DOM-Knoten ${String(o.nodes).padStart(6)} | RSS ${o.rssMiB >= 0 ? '+' : ''}${o.rssMiB.toFixed(1)} MiB`;
  console.log(`${n} Nachrichten (${r.mb.toFixed(2)} MB Text)`);
  console.log(line('aus der Liste geöffnet', r.open));
  console.log(line('wieder geöffnet', r.again));
  console.log(line('Fenster neu geladen', r.reload));
  console.log(`  ${'Bild-auf bis oben'.padEnd(22)} p95 ${f0(quantile(r.scroll, 0.95))} ms | max ${f0(max(r.scroll))} ms | ${r.scroll.pages} Seiten${r.scroll.top ? '' : ' (oben nicht erreicht)'}`);
  const opens = [r.open, r.again, r.reload];
  const met =
    [r.open, r.again].every((o) => o.first <= GOALS.firstMs) &&
    opens.every((o) => max(o.frames) <= GOALS.frameMs && o.nodes < GOALS.nodes && o.rssMiB < GOALS.rssMiB) &&
    quantile(r.scroll, 0.95) <= GOALS.scrollP95 &&
    max(r.scroll) <= GOALS.frameMs;
  console.log(`  Ziele (≤ ${GOALS.firstMs} ms, Frames ≤ ${GOALS.frameMs} ms, Scrollen p95 ≤ ${GOALS.scrollP95} ms, < ${GOALS.nodes} Knoten, < ${GOALS.rssMiB} MiB): ${met ? 'erreicht' : 'verfehlt'}`);
}
