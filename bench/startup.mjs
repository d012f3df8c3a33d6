// Start-up benchmark: cold start to the first page's load event and idle resident memory, of the
// program and of the bare baseline window (bench/baseline/), started alternately in one run; the
// program's figures are reported as ratios to the baseline's (goal: start ≤ 1.15×).
//
// Run (not part of ctest; scripts/bench.sh builds both and runs it):
//   VELMORA_BIN=build/release/velmora node bench/startup.mjs [runs=10]
// Each run starts a fresh process under Xvfb through WebKitWebDriver (tests/e2e/lib/harness.mjs)
// with an empty temp home. "start" is measured from the process start (/proc) to the page's load
// event, so the driver's own start-up is not counted. Idle RSS (the process with its web and
// network processes) is sampled 3 s after the load. Where the start goes is printed as medians of its
// phases: process start to the page's navigation start (native start-up and the web process), to the
// page's HTML received and to the load event; then, counted from the process start, the first paint
// and (the program's page only) the app started. The program's start page holds its first screen,
// so its scripts run after the load event: the app's start is printed beside the goal's figure.
import { SUBJECTS, fmt, launchSubject, loadEventEpochMs, median, processStartEpochMs, requireBinaries, sleep } from './lib/baseline.mjs';

// The page's phase marks, in epoch milliseconds.
const phases = (app) =>
  app.execute(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const mounted = performance.getEntriesByName('app-mounted')[0];
    const at = (ms) => (ms ? performance.timeOrigin + ms : null);
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    return { navigation: performance.timeOrigin, html: at(nav?.responseEnd), load: at(nav?.loadEventEnd), paint: at(paint?.startTime), mounted: at(mounted?.startTime) };
  });

const runs = Number(process.argv[2] || 10);
requireBinaries();

const figures = Object.fromEntries(SUBJECTS.map((s) => [s.name, { start: [], rss: [], phases: [] }]));
for (let i = 0; i < runs; i++) {
  for (const subject of i % 2 ? [...SUBJECTS].reverse() : SUBJECTS) {
    const app = await launchSubject(subject);
    try {
      const started = processStartEpochMs(app.programPid());
      const start = (await loadEventEpochMs(app)) - started;
      const p = await phases(app);
      figures[subject.name].phases.push([p.navigation - started, p.html - p.navigation, p.load - p.html, p.paint ? p.paint - started : null, p.mounted ? p.mounted - started : null]);
      await sleep(3000);
      const tree = app.processTree();
      const rssMiB = tree.reduce((sum, p) => sum + p.rssKiB, 0) / 1024;
      figures[subject.name].start.push(start);
      figures[subject.name].rss.push(rssMiB);
      const parts = tree.map((p) => `${p.name}=${Math.round(p.rssKiB / 1024)}`).join(' ');
      console.log(`run ${i + 1} ${subject.name}: start ${fmt(start)} ms, idle RSS ${fmt(rssMiB)} MiB (${parts})`);
    } finally {
      await app.quit();
    }
  }
}

const v = figures.velmora;
const b = figures.baseline;
const startRatio = median(v.start) / median(b.start);
console.log(`startup_to_first_load median: velmora ${fmt(median(v.start))} ms, baseline ${fmt(median(b.start))} ms, ratio ${fmt(startRatio, 2)} (goal ≤ 1.15) over ${runs} alternating runs`);
for (const s of SUBJECTS) {
  const ph = figures[s.name].phases;
  const col = (i) => (ph.some((r) => r[i] === null) ? '-' : fmt(median(ph.map((r) => r[i]))));
  console.log(`startup phases median ${s.name}: to navigation ${col(0)} ms, to HTML ${col(1)} ms, to load ${col(2)} ms; from the process start: first paint ${col(3)} ms, app started ${col(4)} ms`);
}
const appStarted = v.phases.map((r) => r[4]).filter((ms) => ms !== null);
if (appStarted.length) {
  console.log(`app_started median: velmora ${fmt(median(appStarted))} ms, ratio ${fmt(median(appStarted) / median(b.start), 2)} to the baseline's start (for information, no goal)`);
}
console.log(`idle_rss median: velmora ${fmt(median(v.rss))} MiB, baseline ${fmt(median(b.rss))} MiB, ratio ${fmt(median(v.rss) / median(b.rss), 2)}`);
if (startRatio > 1.15) {
  console.log('❌ Start-Ziel verfehlt');
  process.exitCode = 1;
}
