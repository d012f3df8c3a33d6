// Start-up benchmark: cold start of the real program to its first finished page load, and the idle
// resident memory of the program with its web and network processes, as medians over several runs.
//
// Run (not part of ctest):
//   VELMORA_BIN=build/release/velmora node bench/startup.mjs [runs=5]
// Each run starts a fresh program under Xvfb through WebKitWebDriver (tests/e2e/lib/harness.mjs)
// with an empty temp home. "start" is measured from the program's process start (/proc) to the
// page's load event, so the driver's own start-up is not counted. Idle RSS is sampled 3 s after
// the load.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { launch } from '../tests/e2e/lib/harness.mjs';

const runs = Number(process.argv[2] || 5);
const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Epoch milliseconds at which process `pid` started.
function processStartEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]);  // field 22 of stat, counted after "pid (comm)"
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / hz) * 1000;
}

const starts = [];
const rss = [];
for (let i = 0; i < runs; i++) {
  const app = await launch();
  try {
    await app.waitForPage(30_000);
    const pid = app.programPid();
    const started = processStartEpochMs(pid);
    const loaded = await app.execute(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return performance.timeOrigin + (nav ? nav.loadEventEnd : performance.now());
    });
    starts.push(loaded - started);
    await sleep(3000);
    const tree = app.processTree();
    const totalMiB = tree.reduce((sum, p) => sum + p.rssKiB, 0) / 1024;
    rss.push(totalMiB);
    const parts = tree.map((p) => `${p.name}=${Math.round(p.rssKiB / 1024)}`).join(' ');
    console.log(`run ${i + 1}: start ${Math.round(loaded - started)} ms, idle RSS ${Math.round(totalMiB)} MiB (${parts})`);
  } finally {
    await app.quit();
  }
}
console.log(`startup_to_first_load median: ${Math.round(median(starts))} ms over ${runs} runs`);
console.log(`idle_rss median: ${Math.round(median(rss))} MiB (program + web and network processes)`);
