// Polling helpers: an end-to-end test waits for the state it asserts (bounded), never for one render.
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';

// Polls `probe` until it answers something truthy (returned), or fails after `timeoutMs` with the
// last answer in the message.
export async function until(what, probe, timeoutMs = 15_000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`Zeitüberschreitung: ${what} (zuletzt ${JSON.stringify(last)})`);
}

// Polls `probe` until its answer deep-equals `expected`; on time-out fails as assert.deepEqual
// does, with the last answer against the expected one.
export async function untilEqual(what, probe, expected, timeoutMs = 15_000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (isDeepStrictEqual(last, expected)) return last;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  assert.deepEqual(last, expected, `Zeitüberschreitung: ${what}`);
  return last;
}
