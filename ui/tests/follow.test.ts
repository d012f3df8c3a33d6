// Following the end of the conversation: a streaming message keeps its end in view while the view
// moves only in steps; a message rendered over frames leaves the view and the extent alone on most
// frames; at rest the view sits at the very end.
import { describe, expect, it } from 'vitest';
import { FOLLOW_STEP, RENDER_AHEAD, followMove } from '$lib/view/follow';

describe('followMove', () => {
  it('keeps the growing end in view, moving the view and its extent on few frames only', () => {
    const viewHeight = 700;
    let scrollTop = 0;
    let extent = 0;
    let contentEnd = 300;
    let moves = 0;
    const frames = 600;
    for (let frame = 0; frame < frames; frame++) {
      contentEnd += 21; // a line per frame
      const scrollHeight = Math.max(contentEnd, extent);
      const move = followMove({ scrollTop, viewHeight, scrollHeight, contentEnd, streaming: true });
      if (move) {
        moves++;
        extent = move.extent!;
        // The extent set with the move lets the view reach its new place.
        expect(move.scrollTop).toBeLessThanOrEqual(Math.max(contentEnd, extent) - viewHeight);
        scrollTop = move.scrollTop!;
      }
      expect(contentEnd).toBeLessThanOrEqual(scrollTop + viewHeight);
      expect(contentEnd).toBeGreaterThan(scrollTop);
    }
    // One move per third of a view of growth, not one per line.
    expect(moves).toBeLessThanOrEqual(Math.ceil((frames * 21) / (viewHeight * FOLLOW_STEP)) + 1);
    expect(moves).toBeGreaterThan(10);
  });

  it.each<[string, Parameters<typeof followMove>[0], ReturnType<typeof followMove>]>([
    ['at rest it goes to the very end', { scrollTop: 100, viewHeight: 500, scrollHeight: 2000, contentEnd: 1990, streaming: false }, { scrollTop: 1500, extent: null }],
    ['at rest at the end it stays', { scrollTop: 1500, viewHeight: 500, scrollHeight: 2000, contentEnd: 1990, streaming: false }, null],
    ['a short list at rest stays at the top', { scrollTop: 0, viewHeight: 500, scrollHeight: 300, contentEnd: 290, streaming: false }, null],
    ['streaming with the end in view it stays', { scrollTop: 1000, viewHeight: 600, scrollHeight: 1700, contentEnd: 1590, streaming: true }, null],
    ['streaming past the bottom it moves a third ahead', { scrollTop: 1000, viewHeight: 600, scrollHeight: 1700, contentEnd: 1610, streaming: true }, { scrollTop: 1210, extent: 1810 }],
    ['rendering far below the held extent nothing moves', { scrollTop: 0, viewHeight: 500, scrollHeight: 9000, contentEnd: 4000, streaming: false, rendering: true, extent: 9000 }, null],
    ['rendering near the held extent only the extent moves on', { scrollTop: 0, viewHeight: 500, scrollHeight: 9000, contentEnd: 8600, streaming: false, rendering: true, extent: 9000 }, { scrollTop: null, extent: 8600 + RENDER_AHEAD * 500 }],
    ['streaming wins over a message rendering elsewhere', { scrollTop: 1000, viewHeight: 600, scrollHeight: 1700, contentEnd: 1610, streaming: true, rendering: true, extent: 1600 }, { scrollTop: 1210, extent: 1810 }],
  ])('%s', (_name, state, expected) => {
    expect(followMove(state)).toEqual(expected);
  });
});
