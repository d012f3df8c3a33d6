// The one clock behind the "running" dots of every tool card. A card's own CSS animation repaints
// the card on every frame (the engine draws without compositing), so a hundred running cards kept
// a core busy; here one timer steps all the dots together a few times a second, only while at
// least one running card is in the page, and only the dots in view (the others are not drawn).

/** Time between two steps of the dots. */
export const STEP_MS = 400;
/** Steps in one round: the first, second, third dot lit, then a pause. */
export const PHASES = 4;

const marked = new Set<HTMLElement>();
const inView = new Set<HTMLElement>();
let timer: ReturnType<typeof setInterval> | null = null;
let phase = 0;

// Without an observer (no layout) every dot counts as in view.
const observer =
  typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
        for (const e of entries) {
          const el = e.target as HTMLElement;
          if (e.isIntersecting && marked.has(el)) {
            inView.add(el);
            el.dataset.phase = String(phase);
          } else inView.delete(el);
        }
      })
    : null;

function step(): void {
  phase = (phase + 1) % PHASES;
  const value = String(phase);
  for (const el of observer ? inView : marked) el.dataset.phase = value;
}

/** Svelte action: the element's `data-phase` follows the shared step while it is in the page and in view. */
export function runningIndicator(el: HTMLElement): { destroy: () => void } {
  el.dataset.phase = String(phase);
  marked.add(el);
  observer?.observe(el);
  timer ??= setInterval(step, STEP_MS);
  return {
    destroy() {
      marked.delete(el);
      inView.delete(el);
      observer?.unobserve(el);
      if (marked.size === 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    },
  };
}

/** How many elements the clock steps, and whether it runs (for tests). */
export const indicatorState = (): { marked: number; running: boolean } => ({ marked: marked.size, running: timer !== null });
