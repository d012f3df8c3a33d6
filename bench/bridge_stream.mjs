// Benchmark: 10,000 streamed `text` events from the stand-in daemon through the real program to the
// page's listeners, with one and with three windows. Reports throughput and median / p99 latency from
// the daemon's write to the page's listener (wall clock, 1 ms resolution), and checks that every
// window got every event in order.
// Two runs each: a burst (as fast as the daemon can write: throughput, latency includes queueing)
// and a paced stream of 1,000 events per second (well above an agent's rate: latency alone).
//
//   VELMORA_BIN=build/release/velmora node bench/bridge_stream.mjs [events]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/lib/harness.mjs';
import { control, standIn } from '../tests/e2e/lib/stand_in.mjs';

const N = Number(process.argv[2] || 10_000);

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function listenIn(app) {
  await app.execute(async (n) => {
    window.__bench = { n, got: 0, sent: new Float64Array(n), recv: new Float64Array(n), outOfOrder: 0, last: -1 };
    await window.__VELMORA__.event.listen('claude-text', (e) => {
      const b = window.__bench;
      const p = e.payload;
      if (typeof p.seq !== 'number') return;
      if (p.seq !== b.last + 1) b.outOfOrder++;
      b.last = p.seq;
      b.sent[b.got] = p.sentAt;
      b.recv[b.got] = Date.now();
      b.got++;
    });
  }, N);
}

async function collect(app, handle) {
  await app.switchToWindow(handle);
  const deadline = Date.now() + 120_000;
  for (;;) {
    const got = await app.execute(() => window.__bench.got);
    if (got >= N || Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return app.execute(() => {
    const b = window.__bench;
    return { got: b.got, outOfOrder: b.outOfOrder, sent: Array.from(b.sent.subarray(0, b.got)), recv: Array.from(b.recv.subarray(0, b.got)) };
  });
}

async function run(windows, rate) {
  const work = mkdtempSync(join(tmpdir(), 'velmora-bench-bridge-'));
  const controlPath = join(work, 'control.sock');
  const app = await launch({ env: { VELMORA_TEST_BRIDGE_SCRIPT: standIn, VELMORA_TEST_BRIDGE_CONTROL: controlPath } });
  try {
    await app.waitForPage();
    await app.waitForLine(/^✅ Claude Bridge bereit$/, 30_000);
    const mainUrl = await app.url();
    const handles = [(await app.windowHandles())[0]];
    for (let i = 1; i < windows; i++) {
      const created = await app.webdriver('POST', '/window/new', { type: 'window' });
      handles.push(created.handle);
    }
    for (const h of handles) {
      await app.switchToWindow(h);
      if (!(await app.url()).startsWith('velmora://app/')) await app.navigate(mainUrl);
      await app.waitForPage();
      await listenIn(app);
    }
    const started = Date.now();
    if ((await control(controlPath, { op: 'flood', n: N, rate, text: 'Ein Stück gestreamter Antwort. ' })) !== 'ok') throw new Error('flood failed');
    const results = [];
    for (const h of handles) results.push(await collect(app, h));
    const elapsed = (Date.now() - started) / 1000;

    for (const [i, r] of results.entries()) {
      const lat = r.recv.map((t, k) => t - r.sent[k]).sort((a, b) => a - b);
      const span = (Math.max(...r.recv) - Math.min(...r.sent)) / 1000;
      console.log(
        `${rate ? `${rate}/s gepaced` : 'Burst'}, ${windows} Fenster, Fenster ${i + 1}: ${r.got}/${N} Events, Reihenfolge ${r.outOfOrder === 0 ? 'ok' : `${r.outOfOrder} Verstöße`}, ` +
          `${Math.round(r.got / span)} Events/s, Latenz Median ${quantile(lat, 0.5).toFixed(2)} ms, p99 ${quantile(lat, 0.99).toFixed(2)} ms`,
      );
    }
    console.log(`${windows} Fenster: gesamt ${elapsed.toFixed(2)} s`);
    await app.invoke('stop_bridge_daemon');
  } finally {
    await app.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

await run(1, 0);
await run(3, 0);
await run(1, 1000);
await run(3, 1000);
