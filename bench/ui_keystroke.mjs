// Keystroke benchmark: 62 characters typed at 10 ms intervals as real X key events (xdotool) into
// the program's chat input and into the bare baseline window's textarea (bench/baseline/), the two
// started alternately in one run. Reports per subject the median time from each `input` event to
// the end of the next frame (requestAnimationFrame, then the task after it, so layout and paint of
// that frame count), and the typing lag: the end of the frame showing the last character minus
// the moment xdotool finished typing. Goals: input→paint median ≤ 1.5× the baseline's, lag ≤ 100 ms.
// Typing starts 2 s after the page is ready in both windows, as a user's would: the figures are
// the keystrokes' cost, not that of start-up work still running beside them.
//
//   VELMORA_BIN=build/release/velmora node bench/ui_keystroke.mjs [runs=10]
import { execFileSync, spawn } from 'node:child_process';
import { SUBJECTS, fmt, launchSubject, median, requireBinaries, sleep } from './lib/baseline.mjs';
import { until } from '../tests/e2e/lib/until.mjs';

const runs = Number(process.argv[2] || 10);
const SETTLE_MS = 2000;
const TEXT = 'Bitte pruefe die Datei src/main.rs und erklaere den Fehler kurz.'.slice(0, 62);
requireBinaries();

// Installs the probe in the page and focuses the input. Runs in the page.
function installProbe() {
  const input = document.querySelector('[data-testid="chat-input"]');
  if (!input) return false;
  const samples = [];
  window.__keystrokes = samples;
  // Capturing on the window: the probe's time is taken before the page's own input handlers run.
  window.addEventListener(
    'input',
    (e) => {
      if (e.target !== input) return;
      const t = performance.now();
      const length = input.value.length;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => samples.push({ t, painted: performance.now(), length });
        channel.port2.postMessage(null);
      });
    },
    true,
  );
  input.focus();
  return document.activeElement === input;
}

const xdotool = (display, args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();

function typeText(display, text) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', ['type', '--delay', '10', text], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(Date.now()) : reject(new Error(`xdotool type endete mit ${code}`))));
  });
}

async function measure(subject) {
  const app = await launchSubject(subject);
  try {
    if (subject.name === 'velmora') {
      // The layout's start-up has run (version badge shown): the window is as a user first meets it.
      await until('Start-up der Seite', () => app.execute(() => !!document.querySelector('[data-testid="version"]')), 30_000);
    }
    await sleep(SETTLE_MS);
    await until('Eingabefeld fokussiert', () => app.execute(installProbe), 10_000);
    const window = xdotool(app.display, ['search', '--onlyvisible', '--pid', String(app.programPid())]).split('\n')[0];
    xdotool(app.display, ['windowfocus', '--sync', window]);
    const typedAt = await typeText(app.display, TEXT);
    const result = await until(
      'alle Zeichen gemalt',
      () =>
        app.execute((n) => {
          const s = window.__keystrokes;
          return s.length && s[s.length - 1].length >= n ? { origin: performance.timeOrigin, samples: s } : null;
        }, TEXT.length),
      30_000,
      20,
    );
    const deltas = result.samples.map((s) => s.painted - s.t);
    const last = result.samples[result.samples.length - 1];
    return { inputToPaint: median(deltas), lag: result.origin + last.painted - typedAt, events: result.samples.length };
  } finally {
    await app.quit();
  }
}

const figures = Object.fromEntries(SUBJECTS.map((s) => [s.name, { inputToPaint: [], lag: [] }]));
for (let i = 0; i < runs; i++) {
  for (const subject of i % 2 ? [...SUBJECTS].reverse() : SUBJECTS) {
    const r = await measure(subject);
    figures[subject.name].inputToPaint.push(r.inputToPaint);
    figures[subject.name].lag.push(r.lag);
    console.log(`run ${i + 1} ${subject.name}: input→paint median ${fmt(r.inputToPaint, 1)} ms, lag ${fmt(r.lag)} ms (${r.events} input events)`);
  }
}

const v = figures.velmora;
const b = figures.baseline;
const ratio = median(v.inputToPaint) / median(b.inputToPaint);
console.log(`keystroke input→paint median: velmora ${fmt(median(v.inputToPaint), 1)} ms, baseline ${fmt(median(b.inputToPaint), 1)} ms, ratio ${fmt(ratio, 2)} (goal ≤ 1.5) over ${runs} alternating runs`);
console.log(`keystroke lag after the last key (median): velmora ${fmt(median(v.lag))} ms, baseline ${fmt(median(b.lag))} ms (goal ≤ 100 ms; worst velmora ${fmt(Math.max(...v.lag))} ms)`);
if (ratio > 1.5 || median(v.lag) > 100) {
  console.log('❌ Tipp-Ziel verfehlt');
  process.exitCode = 1;
}
