// Bridge benchmark: round trip of get_current_version from the page through the command bridge and
// back (window.__VELMORA__.invoke → script message → dispatcher → reply), median and p99 over 1,000
// sequential calls after a warm-up. Goal: well under 1 ms at the median.
//
// WebKit rounds performance.now() to whole milliseconds, so single calls cannot be timed: the 1,000
// calls run as 100 groups of 10 back-to-back calls, each group's time divided by 10 is one sample,
// and median and p99 are taken over those samples (plus the overall mean).
//
// Run (not part of ctest):
//   VELMORA_BIN=build/release/velmora node bench/bridge_roundtrip.mjs [calls=1000]
import { launch } from '../tests/e2e/lib/harness.mjs';

const calls = Number(process.argv[2] || 1000);
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];

const app = await launch();
try {
  await app.waitForPage(30_000);
  const samples = await app.execute(async (n) => {
    const v = window.__VELMORA__;
    for (let i = 0; i < 100; i++) await v.invoke('get_current_version', {});
    const out = [];
    const group = 10;
    for (let i = 0; i < n / group; i++) {
      const t0 = performance.now();
      for (let j = 0; j < group; j++) await v.invoke('get_current_version', {});
      out.push((performance.now() - t0) / group);
    }
    return out;
  }, calls);
  const sorted = samples.sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const fmt = (x) => `${(x * 1000).toFixed(0)} µs`;
  console.log(
    `get_current_version round trip over ${calls} calls (groups of 10): median ${fmt(quantile(sorted, 0.5))}, ` +
      `p99 ${fmt(quantile(sorted, 0.99))}, mean ${fmt(mean)}`,
  );
} finally {
  await app.quit();
}
