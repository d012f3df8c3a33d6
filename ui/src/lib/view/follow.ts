// Where the conversation view scrolls to keep the end of the messages in sight. At rest it sits at
// the very end. While a message streams it moves ahead in steps of FOLLOW_STEP of its height, and
// the scroll extent is held one step beyond the text: between two steps neither the view nor its
// scroll bar move, so a frame repaints only the growing text (the window draws without layers, and
// any scroll or scroll bar change repaints everything in view). While a long message at rest is
// rendered over frames, the view stays where it is and the extent is held far beyond the text; the
// view goes to the end once the render is complete.

/** Part of the view height the text of a streaming message grows into before the view moves on. */
export const FOLLOW_STEP = 1 / 3;

/** View heights the extent is held beyond the text while a message at rest is rendered over frames. */
export const RENDER_AHEAD = 16;

export interface FollowState {
  scrollTop: number;
  viewHeight: number;
  scrollHeight: number;
  /** End of the messages in scroll coordinates. */
  contentEnd: number;
  streaming: boolean;
  /** A message at rest is still being rendered over frames. */
  rendering?: boolean;
  /** Where the held scroll extent reaches now (0: not held). */
  extent?: number;
}

export interface FollowMove {
  /** Where the view goes, or null where it stays. */
  scrollTop: number | null;
  /** While streaming or rendering: how far the scroll extent must reach. */
  extent: number | null;
}

/** The move that keeps the end in view, or null when the view may stay where it is. */
export function followMove(s: FollowState): FollowMove | null {
  if (s.streaming) {
    if (s.contentEnd <= s.scrollTop + s.viewHeight) return null;
    const scrollTop = Math.max(0, Math.round(s.contentEnd - s.viewHeight * (1 - FOLLOW_STEP)));
    return { scrollTop, extent: scrollTop + s.viewHeight };
  }
  if (s.rendering) {
    if (s.contentEnd + s.viewHeight <= (s.extent ?? 0)) return null;
    return { scrollTop: null, extent: Math.round(s.contentEnd + RENDER_AHEAD * s.viewHeight) };
  }
  const bottom = Math.max(0, s.scrollHeight - s.viewHeight);
  return Math.abs(s.scrollTop - bottom) >= 1 ? { scrollTop: bottom, extent: null } : null;
}
