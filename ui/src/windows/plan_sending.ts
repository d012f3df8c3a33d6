// Sends the slides of a plan-like final answer to the presentation window, which the first slide
// opens when it is closed. Only the window that writes the turn sends them (see the writer rule in
// $lib/stores/writer.ts), so each answer reaches the presentation window once.

import { invoke } from '$lib/bridge';
import { registerTurnReactions } from '$lib/stores/reactions';
import { isPlanText } from './plan_detect';
import { buildPlanSlides } from './plan_slides';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Clears the presentation and sends the answer's slides one by one; whether slides were sent. */
export async function detectPlanSlides(text: string): Promise<boolean> {
  if (!isPlanText(text)) return false;
  const slides = buildPlanSlides(text);
  if (slides.length === 0) return false;
  try {
    await invoke('presentation_clear');
    for (const slide of slides) await invoke('presentation_send_slide', { slide });
    console.log(`📊 Plan erkannt → ${slides.length} Slides ans Präsentationsfenster gesendet`);
    return true;
  } catch (err) {
    console.warn('Präsentationsfenster konnte nicht erreicht werden:', errorText(err));
    return false;
  }
}

/** Hooks the slides onto every saved final answer of this window's turns; returns the removal. */
export function installPlanSlides(): () => void {
  return registerTurnReactions({
    answerSaved(message, ctx) {
      if (!ctx.writes) return;
      // Not waited for: the turn's other writes go on while the slides are sent.
      detectPlanSlides(message.content).catch((err) => console.warn('Plan-Präsentation fehlgeschlagen:', errorText(err)));
    },
  });
}
