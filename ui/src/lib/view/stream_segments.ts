// Splitting a streaming message into a stable prefix (whole Markdown blocks that later text can no
// longer change) and an unfinished tail, so each frame renders only the tail; the stable part is
// rendered once, block group by block group.

import { foldThinking, hasRawHtml, mayFold, renderMarkdown } from './markdown';

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const BLANK = /^[ \t\r]*$/;
// Raw HTML blocks that run on across blank lines until their end marker.
const RAW_HTML: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:pre|script|style|textarea)(?:[\s>]|$)/i, /<\/(?:pre|script|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
  [/^ {0,3}<![A-Za-z]/, />/],
];
// A line after a blank line that may still belong to the block before it: indented (list item
// content, indented code), a list item (the list would become loose), a quote.
const MAY_CONTINUE = /^(?:[ \t]|>|[-*+]|\d{1,9}[.)])/;

/**
 * The offset (>= from) up to which `text` is stable: the start of a line that follows a blank line
 * outside any fence or raw HTML block and that cannot continue the block before it. `from` must be
 * such an offset itself (or 0). Returns `from` when there is none yet.
 */
export function stableEnd(text: string, from = 0): number {
  let best = from;
  let fence: { char: string; len: number } | null = null;
  let rawEnd: RegExp | null = null;
  let afterBlank = false;
  let pos = from;
  while (pos < text.length) {
    const nl = text.indexOf('\n', pos);
    const complete = nl >= 0;
    const line = complete ? text.slice(pos, nl) : text.slice(pos);
    if (fence) {
      const m = FENCE_OPEN.exec(line);
      if (complete && m && m[1][0] === fence.char && m[1].length >= fence.len && BLANK.test(m[2])) fence = null;
    } else if (rawEnd) {
      if (rawEnd.test(line)) rawEnd = null;
    } else if (BLANK.test(line)) {
      if (complete) afterBlank = true;
    } else {
      // Only a line whose start is known decides: not a run of digits that may become "12.".
      const decided = complete || !/^\d*$/.test(line);
      if (afterBlank && pos > from && decided && !MAY_CONTINUE.test(line)) best = pos;
      afterBlank = false;
      if (!complete) break;
      const m = FENCE_OPEN.exec(line);
      if (m && !(m[1][0] === '`' && m[2].includes('`'))) fence = { char: m[1][0], len: m[1].length };
      else {
        const raw = RAW_HTML.find(([start]) => start.test(line));
        if (raw && !raw[1].test(line.replace(raw[0], ''))) rawEnd = raw[1];
      }
    }
    if (!complete) break;
    pos = nl + 1;
  }
  return best;
}

export interface StreamStep {
  /** True when the text no longer extends what was shown: drop all segments first. */
  reset: boolean;
  /** HTML of newly stable blocks, to append after the earlier segments. */
  append: string[];
  /** HTML of the unfinished tail, replacing the previous tail. */
  tail: string;
}

/** Renders one growing text step by step; each stable block is rendered exactly once. */
export class StreamRenderer {
  private text = '';
  private done = 0; // end of the rendered stable prefix
  private folded = false; // the thinking preamble was folded inside the stable prefix
  private hold = false; // markup found that later text may change: stop splitting

  update(text: string): StreamStep {
    let reset = false;
    if (!text.startsWith(this.text.slice(0, this.done))) {
      this.done = 0;
      this.folded = false;
      this.hold = false;
      reset = true;
    }
    this.text = text;
    const append: string[] = [];
    const end = this.hold ? this.done : stableEnd(text, this.done);
    if (end > this.done) {
      const part = text.slice(this.done, end);
      // Thinking markup changes how the whole text folds; raw HTML may wrap later blocks.
      if (part.includes('thinking-') || hasRawHtml(part)) this.hold = true;
      else if (this.folded || !mayFold(part)) {
        append.push(renderMarkdown(part, !this.folded));
        this.done = end;
      } else if (foldThinking(part) !== part) {
        // The preamble is complete (its answer has begun): later text is never folded again.
        append.push(renderMarkdown(part));
        this.folded = true;
        this.done = end;
      }
    }
    // Folding trims the answer, and with it the end of the whole text.
    const tail = this.folded ? text.slice(this.done).trimEnd() : text.slice(this.done);
    return { reset, append, tail: renderMarkdown(tail, !this.folded) };
  }
}
