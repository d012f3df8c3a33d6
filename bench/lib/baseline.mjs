// What the benchmarks that compare the program with the bare baseline window share: starting
// either one under Xvfb through WebKitWebDriver (tests/e2e/lib/harness.mjs), waiting for its first
// page, the process start time, and the statistics.
//
//   VELMORA_BIN            the program (default: build/release/velmora)
//   VELMORA_BASELINE_BIN   the baseline window (default: bench/baseline_window beside the program)
import { existsSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../../tests/e2e/lib/harness.mjs';
import { until } from '../../tests/e2e/lib/until.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const programBin = () => process.env.VELMORA_BIN || join(root, 'build/release/velmora');
export const baselineBin = () => process.env.VELMORA_BASELINE_BIN || join(dirname(programBin()), 'bench/baseline_window');

export function requireBinaries() {
  for (const bin of [programBin(), baselineBin()]) {
    if (!existsSync(bin)) throw new Error(`${bin} fehlt: erst bauen (bash scripts/bench.sh baut es)`);
  }
}

// The two subjects, in the order each round runs them (alternating, so drifts of the machine hit
// both alike).
export const SUBJECTS = [
  { name: 'velmora', bin: programBin, pageReady: velmoraReady },
  { name: 'baseline', bin: baselineBin, pageReady: baselineReady },
];

async function velmoraReady(app, timeoutMs) {
  await app.waitForPage(timeoutMs);
}

async function baselineReady(app, timeoutMs) {
  await until(
    'Baseline-Seite geladen',
    () =>
      app
        .execute(() => location.href.startsWith('velmora-baseline:') && document.readyState === 'complete')
        .catch(() => false),
    timeoutMs,
  );
}

export async function launchSubject(subject, options = {}) {
  const app = await launch({ ...options, bin: subject.bin() });
  try {
    await subject.pageReady(app, 30_000);
  } catch (e) {
    await app.quit();
    throw e;
  }
  return app;
}

const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// Epoch milliseconds at which process `pid` started.
export function processStartEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]); // field 22 of stat, counted after "pid (comm)"
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / hz) * 1000;
}

// Epoch milliseconds of the current page's load event.
export const loadEventEpochMs = (app) =>
  app.execute(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return performance.timeOrigin + (nav && nav.loadEventEnd ? nav.loadEventEnd : performance.now());
  });

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const fmt = (x, digits = 0) => (Number.isFinite(x) ? x.toFixed(digits) : String(x));
