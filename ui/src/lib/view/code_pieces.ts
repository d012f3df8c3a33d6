// How a long code block is cut into pieces that the page lays out on their own (only near the
// view): shared by the Markdown renderer and the view that grows an open block while it streams.

/** Lines of one piece of a long code block. */
export const CODE_CHUNK_LINES = 200;

/**
 * The pieces of a code block's text: a piece ends after every CODE_CHUNK_LINES-th line break that
 * more text follows; each piece but the last keeps its line break.
 */
export function codePieces(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  for (;;) {
    let end = start;
    let n = 0;
    while (n < CODE_CHUNK_LINES) {
      const nl = text.indexOf('\n', end);
      if (nl < 0) break;
      end = nl + 1;
      n++;
    }
    if (n < CODE_CHUNK_LINES || end >= text.length) {
      pieces.push(text.slice(start));
      return pieces;
    }
    pieces.push(text.slice(start, end));
    start = end;
  }
}
