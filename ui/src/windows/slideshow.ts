// The presentation page's rules: the welcome slide a new window starts with, what a received slide
// payload becomes, which body a slide gets, and which keys move through the slides.

import type { Slide } from '$lib/bridge';

export const WELCOME_SLIDE: Slide = {
  type: 'text',
  title: 'Willkommen',
  content: '🎓 Schulungsmodus bereit.\n\nClaude schickt dir hier Mindmaps, Flowcharts und animierten Code.',
};

export const TEMPO = { initial: 180, min: 60, max: 400 } as const;

/** A slide from an event payload: text fields only; title and language only when given. */
export function slideFromPayload(payload: Partial<Record<keyof Slide, unknown>> | null): Slide {
  const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? undefined : String(v));
  const slide: Slide = { type: text(payload?.type) ?? 'text', content: text(payload?.content) ?? '' };
  const title = text(payload?.title);
  const language = text(payload?.language);
  if (title !== undefined) slide.title = title;
  if (language !== undefined) slide.language = language;
  return slide;
}

/** The body a slide is shown with; an unknown type is shown as text. */
export function slideBody(slide: Slide): 'mermaid' | 'code' | 'text' {
  if (slide.type === 'mermaid') return 'mermaid';
  return slide.type === 'code' ? 'code' : 'text';
}

/**
 * How many built text and diagram slides stay in the page. Each holds its layout (a megabyte of
 * text, a drawn diagram of thousands of elements); these are the slides a user goes back and forth
 * between.
 */
export const KEPT_SLIDES = 8;

/**
 * The kept slides once `shown` is shown: it is added at the end when it is not kept yet, and above
 * `cap` the slide shown longest ago goes (never the shown one). The others keep their order, so
 * none of them moves in the page; the same list is returned when nothing changes.
 */
export function keptAfterShowing(kept: readonly Slide[], shown: Slide, lastShown: ReadonlyMap<Slide, number>, cap: number): Slide[] {
  if (kept.includes(shown)) return kept as Slide[];
  const next = [...kept, shown];
  while (next.length > Math.max(1, cap)) {
    let oldest = -1;
    for (let i = 0; i < next.length; i++) {
      if (next[i] === shown) continue;
      if (oldest < 0 || (lastShown.get(next[i]) ?? 0) < (lastShown.get(next[oldest]) ?? 0)) oldest = i;
    }
    next.splice(oldest, 1);
  }
  return next;
}

export type SlideKey = 'next' | 'previous' | 'toggle-pause';

/** What a key press does on the page; keys typed into the tempo slider or with a modifier do nothing. */
export function slideKey(event: KeyboardEvent): SlideKey | null {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  const target = event.target as HTMLElement | null;
  if (target?.closest?.('input, textarea, select, [contenteditable="true"]')) return null;
  switch (event.key) {
    case 'ArrowRight':
    case ' ':
      return 'next';
    case 'ArrowLeft':
      return 'previous';
    case 'p':
      return 'toggle-pause';
    default:
      return null;
  }
}
