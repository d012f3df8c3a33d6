// Where the conversation view scrolls to keep the end of the messages in sight. At rest it sits at
// the very end. While a message streams it moves ahead in steps of FOLLOW_STEP of its height, and
// the scroll extent is held one step beyond the text: between two steps neither the view nor its
// scroll bar move, so a frame repaints only the growing text (the window draws without layers, and
// any scroll or scroll bar change repaints everything in view).

/** Part of the view height the text of a streaming message grows into before the view moves on. */
export const FOLLOW_STEP = 1 / 3;

export interface FollowState {
  scrollTop: number;
  viewHeight: number;
  scrollHeight: number;
  /** End of the messages in scroll coordinates. */
  contentEnd: number;
  streaming: boolean;
}

export interface FollowMove {
  scrollTop: number;
  /** While streaming: how far the scroll extent must reach (the view's bottom after the move). */
  extent: number | null;
}

/** The move that keeps the end in view, or null when the view may stay where it is. */
export function followMove(s: FollowState): FollowMove | null {
  if (!s.streaming) {
    const bottom = Math.max(0, s.scrollHeight - s.viewHeight);
    return Math.abs(s.scrollTop - bottom) >= 1 ? { scrollTop: bottom, extent: null } : null;
  }
  if (s.contentEnd <= s.scrollTop + s.viewHeight) return null;
  const scrollTop = Math.max(0, Math.round(s.contentEnd - s.viewHeight * (1 - FOLLOW_STEP)));
  return { scrollTop, extent: scrollTop + s.viewHeight };
}
