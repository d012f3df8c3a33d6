// The presentation's slides over a reload of its window (the engine's reload, `location.reload()`):
// kept in the window's session storage, which lives exactly as long as the window, so a closed
// window's successor still starts with the welcome slide.

import type { Slide } from '$lib/bridge';
import { slideFromPayload } from './slideshow';

const KEY = 'velmora.presentation';

export interface KeptShow {
  slides: Slide[];
  index: number;
}

/** What this window showed before its page was reloaded, or null for a new window. */
export function keptShow(storage: Storage | undefined = globalThis.sessionStorage): KeptShow | null {
  try {
    const text = storage?.getItem(KEY);
    if (!text) return null;
    const kept = JSON.parse(text) as { slides?: unknown; index?: unknown };
    if (!Array.isArray(kept.slides)) return null;
    const slides = kept.slides.map((s) => slideFromPayload(s && typeof s === 'object' ? (s as Partial<Record<keyof Slide, unknown>>) : null));
    const index = typeof kept.index === 'number' && Number.isInteger(kept.index) ? kept.index : slides.length - 1;
    return { slides, index: Math.max(0, Math.min(index, slides.length - 1)) };
  } catch (err) {
    console.warn('Präsentation: gemerkte Slides nicht lesbar:', (err as Error).message);
    return null;
  }
}

/** Keeps the slides and the shown index for a reload; too much for the storage keeps nothing stale. */
export function keepShow(show: KeptShow, storage: Storage | undefined = globalThis.sessionStorage): void {
  if (!storage) return;
  try {
    storage.setItem(KEY, JSON.stringify(show));
  } catch (err) {
    console.warn('Präsentation: Slides für ein Neuladen nicht gemerkt:', (err as Error).message);
    try {
      storage.removeItem(KEY);
    } catch {
      // nothing kept either way
    }
  }
}
