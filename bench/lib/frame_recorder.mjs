// Frame times in the page of a benchmark: requestAnimationFrame deltas from the moment the recorder
// is installed until the page has been quiet (no DOM change) for a while.
import { until } from '../../tests/e2e/lib/until.mjs';

// A probe that tolerates a page too busy to answer within the driver's request time.
export const patient = (probe) => async () => {
  try {
    return await probe();
  } catch {
    return null;
  }
};

/** Starts recording in the page; returns how many assistant messages it shows at that moment. */
export const installFrameRecorder = (app) =>
  app.execute(() => {
    const r = (window.__rec = { frames: [], prev: null, run: true, lastChange: performance.now() });
    const tick = (t) => {
      if (!r.run) return;
      if (r.prev !== null) r.frames.push(t - r.prev);
      r.prev = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    new MutationObserver(() => (r.lastChange = performance.now())).observe(document.body, { childList: true, subtree: true, characterData: true });
    return document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length;
  });

/** The frames recorded since the last call (sorted), once the page has been quiet for 0.7 s. */
export async function settledFrames(app, what, timeoutMs) {
  await until(
    what,
    patient(() => app.execute(() => performance.now() - window.__rec.lastChange > 700 && window.__rec.frames.length > 20)),
    timeoutMs,
    200,
  );
  return app.execute(() => {
    const f = window.__rec.frames.slice().sort((a, b) => a - b);
    window.__rec.frames = [];
    return f;
  });
}
