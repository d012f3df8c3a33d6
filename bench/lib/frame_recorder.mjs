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

/**
 * Starts recording in the page (an earlier recorder stops); returns how many assistant messages it
 * shows at that moment. `ignore`: a selector whose elements' changes do not count as the page being
 * busy (an animation that never ends, like code typing itself).
 */
export const installFrameRecorder = (app, { ignore = null } = {}) =>
  app.execute((ignore) => {
    const earlier = window.__rec;
    if (earlier) {
      earlier.run = false;
      earlier.observer.disconnect();
    }
    const r = (window.__rec = { frames: [], prev: null, run: true, lastChange: performance.now(), observer: null });
    const tick = (t) => {
      if (!r.run) return;
      if (r.prev !== null) r.frames.push(t - r.prev);
      r.prev = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const inIgnored = (m) => {
      const el = m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement;
      return Boolean(el?.closest(ignore));
    };
    r.observer = new MutationObserver((records) => {
      if (ignore && records.every(inIgnored)) return;
      r.lastChange = performance.now();
    });
    r.observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length;
  }, ignore);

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
