// Load benchmark: a long answer read aloud. A stand-in piper writes 60 MiB of samples (about ten
// minutes of speech would be 25 MiB); the page asks text_to_speech for it and takes the WAV file
// the way the voice panel does, while it keeps asking get_current_version every 20 ms and records
// its frames. Printed: the time until the whole file is in the page, the longest frame, and the
// other command's round trips (median, p95, maximum) while the speech is being handed over. Goal:
// no frame over 100 ms and every other command answered within 100 ms.
//
// Measured on the development machine (shared, load average 35-45; -O1 builds; two rounds of two
// runs each, alternating): with the file answered as one base64 reply value, the longest frame was
// 2.6-3.9 s and get_current_version took up to 6.2-7.0 s, the file in the page after 11-12.6 s;
// fetched by address in pieces of 512 KiB, the longest frame was 80-263 ms and the other command
// took at most 90-257 ms (at a load near 20: 75-89 ms and 64-106 ms), the file in the page after
// 5.8-7.7 s.
//
// Run (not part of ctest; VELMORA_BIN may name an older build to compare with):
//   VELMORA_BIN=build/release/velmora node bench/voice_long_reply.mjs [MiB=60] [runs=3]
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from '../tests/e2e/lib/harness.mjs';

const mib = Number(process.argv[2] || 60);
const runs = Number(process.argv[3] || 3);
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];

const dir = mkdtempSync(join(tmpdir(), 'velmora-bench-voice-'));
writeFileSync(join(dir, 'piper'), `#!/bin/sh\ncat >/dev/null\nhead -c ${mib * 1048576} /dev/zero\n`);
chmodSync(join(dir, 'piper'), 0o755);
writeFileSync(join(dir, 'stimme.onnx'), 'model');

const app = await launch({ env: { PIPER_TTS_PATH: join(dir, 'piper'), PIPER_MODEL: join(dir, 'stimme.onnx') } });
try {
  await app.waitForPage(30_000);
  for (let run = 1; run <= runs; run++) {
    const r = await app.execute(async () => {
      const v = window.__VELMORA__;
      const frames = [];
      const latencies = [];
      let busy = true;
      let prev = null;
      const tick = (t) => {
        if (prev !== null) frames.push(t - prev);
        prev = t;
        if (busy) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const probe = (async () => {
        while (busy) {
          const t0 = performance.now();
          await v.invoke('get_current_version', {});
          latencies.push(performance.now() - t0);
          await new Promise((res) => setTimeout(res, 20));
        }
      })();
      await new Promise((res) => setTimeout(res, 200));
      const t0 = performance.now();
      const reply = await v.invoke('text_to_speech', { text: 'Eine lange Antwort.', voice: null });
      // An address is fetched as the panel does; an older build answered the file as base64 text.
      let bytes;
      if (reply.startsWith('/_blob/')) {
        // In pieces of 512 KiB up to the first short one, as the panel takes it.
        bytes = 0;
        for (let n = 0; ; n++) {
          const piece = await (await fetch(`${reply}/${n}`)).blob();
          bytes += piece.size;
          if (piece.size < 512 << 10) break;
        }
      } else bytes = Math.floor((reply.length * 3) / 4);
      const handed = performance.now() - t0;
      await new Promise((res) => setTimeout(res, 300));
      busy = false;
      await probe;
      return { handed, bytes, frames, latencies };
    });
    const frames = [...r.frames].sort((a, b) => a - b);
    const lat = [...r.latencies].sort((a, b) => a - b);
    const ms = (x) => `${x.toFixed(0)} ms`;
    console.log(
      `run ${run}: ${mib} MiB speech, ${(r.bytes / 1048576).toFixed(1)} MiB in the page after ${ms(r.handed)}; ` +
        `longest frame ${ms(frames[frames.length - 1] ?? 0)}; get_current_version meanwhile (${lat.length} calls): ` +
        `median ${ms(quantile(lat, 0.5))}, p95 ${ms(quantile(lat, 0.95))}, max ${ms(lat[lat.length - 1] ?? 0)}`,
    );
  }
} finally {
  await app.quit();
  rmSync(dir, { recursive: true, force: true });
}
