// Benchmark: drawer panels and tool cards under real amounts of data, in the real window.
//   Monitor: 1,000 held events; the time from the tab's click to its first drawn frame, then the
//     frame times while 20 events a second arrive for 10 s, and while a burst of 1,000 comes in.
//   Wissen: an entry of 130 KB saved to a private MariaDB (the file runs itself again inside
//     tests/knowledge/run-with-mariadb.sh); the time from the click on the result to the first frame
//     that shows the detail, and the frames until the whole content is in the page.
//   Tool-Karten: a turn with 100 running tool cards; the web process's CPU over 5 s of doing nothing
//     else (share of one core).
// Goals: no frame over 100 ms at 20 events/s with 1,000 held; the monitor tab open within 150 ms;
// the 130 KB entry shown within 100 ms; the web process under 10 % of a core with 100 running cards.
// With VELMORA_BIN_BEFORE set, every part runs alternately on that build and on VELMORA_BIN
// ("vorher"/"nachher"), `rounds` times.
//
//   VELMORA_BIN=build/velmora [VELMORA_BIN_BEFORE=…/velmora] node bench/ui_drawer_panels.mjs [parts] [rounds]
//     parts: comma list of monitor, knowledge, cards (default all)
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchWithStandIn } from '../tests/e2e/lib/stand_in.mjs';
import { launch } from '../tests/e2e/lib/harness.mjs';
import { until } from '../tests/e2e/lib/until.mjs';
import { installFrameRecorder, patient, settledFrames } from './lib/frame_recorder.mjs';

const PARTS = (process.argv[2] || 'monitor,knowledge,cards').split(',');
const ROUNDS = Number(process.argv[3] || 2);
const HELD = 1000;
const RATE = 20;
const PACED_SECONDS = 10;
const CARDS = Number(process.env.VELMORA_BENCH_CARDS || 100);
const KNOWLEDGE_KB = 130;
const inner = process.env.VELMORA_BENCH_KB_INNER === '1';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
const ms = (v) => `${Math.round(v)} ms`;
const frameLine = (f) => `${f.length} Frames, Median ${ms(quantile(f, 0.5))}, p95 ${ms(quantile(f, 0.95))}, max ${ms(f.at(-1) ?? NaN)}`;
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const builds = () => {
  const list = [];
  if (process.env.VELMORA_BIN_BEFORE) list.push(['vorher', process.env.VELMORA_BIN_BEFORE]);
  list.push(['nachher', process.env.VELMORA_BIN]);
  return list;
};

async function openDrawerSection(app, section) {
  await app.execute((s) => document.querySelector(`[aria-label="Werkzeug-Navigation"] [data-section="${s}"]`).click(), section);
}

// Clicks the tab and answers the time until the first frame drawn after the click (two frames:
// the one the click's work lands in, and the next, which starts once that one is painted).
const timedTabOpen = (app, tab, shown) =>
  app.execute(
    (t, s) =>
      new Promise((done) => {
        const t0 = performance.now();
        document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`).click();
        const check = () => {
          if (document.querySelector(s)) requestAnimationFrame(() => done(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    tab,
    shown,
  );

async function monitorPart(bin) {
  const run = await launchWithStandIn({ bin });
  const { app, daemon } = run;
  try {
    const event = (i) => ({ type: i % 10 === 0 ? 'api' : 'tool', summary: `Read: /projekt/src/datei_${i}.ts`, details: { file_path: `/projekt/src/datei_${i}.ts`, n: i }, durationMs: i % 10 === 0 ? 120 : undefined });
    for (let i = 0; i < HELD; i++) await daemon.emit('monitor', event(i));
    await openDrawerSection(app, 'activity');
    await until('Reiter Monitor', () => app.execute(() => Boolean(document.querySelector('[data-testid="drawer"] [data-tab="monitor"]'))));
    const open = await timedTabOpen(app, 'monitor', '[data-testid="monitor-row"]');
    await until('1.000 Zeilen gezählt', () => app.execute(() => document.querySelector('[data-testid="monitor-total"]')?.textContent === '1000'), 30_000);

    await installFrameRecorder(app);
    const started = performance.now();
    for (let i = 0; i < RATE * PACED_SECONDS; i++) {
      const due = started + (i * 1000) / RATE;
      const wait = due - performance.now();
      if (wait > 0) await sleep(wait);
      await daemon.emit('monitor', event(HELD + i));
    }
    const paced = await settledFrames(app, '20/s verarbeitet', 120_000);

    await installFrameRecorder(app);
    // One write of 1,000 event lines: they arrive together.
    const lines = Array.from({ length: HELD }, (_, i) => JSON.stringify({ type: 'event', event: 'monitor', payload: event(2 * HELD + i) })).join('\n') + '\n';
    const answer = await daemon.control({ op: 'raw', base64: Buffer.from(lines).toString('base64') });
    if (answer !== 'ok') throw new Error(`Burst: ${answer}`);
    const burst = await settledFrames(app, 'Burst verarbeitet', 120_000);
    return { open, paced, burst };
  } finally {
    await run.quit();
  }
}

async function cardsPart(bin) {
  // The turn starts 100 tools and ends none of them: it stays open with every card running.
  const turn = [
    { type: 'event', event: 'text', payload: { text: 'Ich lese die Dateien.' } },
    ...Array.from({ length: CARDS }, (_, i) => ({ type: 'event', event: 'tool-start', payload: { id: `tool-${i}`, tool: 'Read', input: { file_path: `/projekt/src/datei_${i}.ts` } } })),
  ];
  const run = await launchWithStandIn({ bin, scenario: { turn } });
  const { app } = run;
  try {
    await app.invokeOk('create_session', { title: 'Werkzeuge', workingDir: '/tmp' });
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Start-up', () => app.execute(() => document.querySelector('[data-testid="version"]')?.textContent ?? null), 30_000);
    await app.invokeOk('send_message', { message: 'Viele Werkzeuge' });
    await until(`${CARDS} laufende Karten`, () => app.execute((n) => document.querySelectorAll('[data-testid="tool-card"] [aria-label="laeuft"]').length >= n, CARDS), 60_000);
    await sleep(1500);
    const web = app.processTree().find((p) => /WebKitWebProc/.test(p.name));
    if (!web) throw new Error('Web-Prozess nicht gefunden');
    const ticks = () => {
      const fields = readFileSync(`/proc/${web.pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return Number(fields[11]) + Number(fields[12]);
    };
    const hz = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
    const t0 = performance.now();
    const c0 = ticks();
    await sleep(5000);
    const cpu = (ticks() - c0) / hz / ((performance.now() - t0) / 1000);
    return { cpu };
  } finally {
    await run.quit();
  }
}

// Inside the MariaDB namespace: one launch per build, the entry saved, opened and timed.
async function knowledgePart(bin) {
  const env = {};
  for (const k of ['CLAUDE_MYSQL_HOST', 'CLAUDE_MYSQL_USER', 'CLAUDE_MYSQL_PASS', 'CLAUDE_MYSQL_DB']) env[k] = process.env[k];
  const app = await launch({ env, bin });
  try {
    await app.waitForPage();
    const line = 'Die Quergurtschrauben am Brückenlager mit 240 Nm nachziehen, danach die Lagerspalte messen. ';
    const content = Array.from({ length: Math.ceil((KNOWLEDGE_KB * 1024) / line.length) }, (_, i) => (i % 4 === 3 ? `${line}\n` : line)).join('').slice(0, KNOWLEDGE_KB * 1024);
    await app.invokeOk('save_knowledge', { entry: { category: 'setup', title: 'Langer Eintrag', content, tags: null, priority: 1, source: 'Bench' } });
    await openDrawerSection(app, 'memory');
    await until('Reiter Wissen', () => app.execute(() => Boolean(document.querySelector('[data-testid="drawer"] [data-tab="knowledge"]'))));
    await app.execute(() => document.querySelector('[data-testid="drawer"] [data-tab="knowledge"]').click());
    await until('Eintrag gelistet', () => app.execute(() => Boolean(document.querySelector('[data-testid="knowledge-result"]'))), 30_000);
    await installFrameRecorder(app);
    const shown = await app.execute(
      () =>
        new Promise((done) => {
          const t0 = performance.now();
          document.querySelector('[data-testid="knowledge-result"]').click();
          const check = () => {
            if (document.querySelector('[data-testid="knowledge-detail-content"]')) requestAnimationFrame(() => done(performance.now() - t0));
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
    );
    await until('ganzer Inhalt im Detail', patient(() => app.execute((n) => document.querySelector('[data-testid="knowledge-detail-content"]')?.textContent.length === n, content.length)), 120_000);
    const frames = await settledFrames(app, 'Detail ruhig', 120_000);
    return { shown, frames };
  } finally {
    await app.quit();
  }
}

if (inner) {
  // One round of the knowledge part per build, reported as JSON lines for the outer run.
  for (const [name, bin] of builds()) {
    const r = await knowledgePart(bin);
    console.log(`RESULT ${JSON.stringify({ name, ...r })}`);
  }
  process.exit(0);
}

console.log(`Last vorher: ${load()}`);
for (let round = 1; round <= ROUNDS; round++) {
  if (PARTS.includes('monitor')) {
    for (const [name, bin] of builds()) {
      const r = await monitorPart(bin);
      console.log(`Monitor ${name} (Runde ${round}): Reiter offen nach ${ms(r.open)}; 20/s: ${frameLine(r.paced)}; Burst 1.000: ${frameLine(r.burst)}`);
    }
  }
  if (PARTS.includes('cards')) {
    for (const [name, bin] of builds()) {
      const r = await cardsPart(bin);
      console.log(`Tool-Karten ${name} (Runde ${round}): Web-Prozess ${(r.cpu * 100).toFixed(1)} % eines Kerns bei ${CARDS} laufenden Karten`);
    }
  }
  if (PARTS.includes('knowledge')) {
    const self = fileURLToPath(import.meta.url);
    const withMariadb = fileURLToPath(new URL('../tests/knowledge/run-with-mariadb.sh', import.meta.url));
    const r = spawnSync('bash', [withMariadb, process.execPath, self], { env: { ...process.env, VELMORA_BENCH_KB_INNER: '1' }, encoding: 'utf8', timeout: 15 * 60_000 });
    const results = (r.stdout || '').split('\n').filter((l) => l.startsWith('RESULT ')).map((l) => JSON.parse(l.slice(7)));
    if (results.length === 0) {
      console.log(`Wissen (Runde ${round}): kein Ergebnis\n${r.stdout}\n${r.stderr}`);
      process.exitCode = 1;
    }
    for (const k of results) console.log(`Wissen ${k.name} (Runde ${round}): ${KNOWLEDGE_KB} KB gezeigt nach ${ms(k.shown)}; ${frameLine(k.frames)}`);
  }
}
console.log(`Last nachher: ${load()}`);
