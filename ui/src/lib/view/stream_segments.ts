// Splitting a streaming message into a stable prefix (whole Markdown blocks that later text can no
// longer change) and an unfinished tail, so each frame renders only the tail; the stable part is
// rendered once, block group by block group. A tail that is an open fenced code block is not
// rendered as Markdown at all: its completed lines are handed over as text to append, and only the
// unfinished line is replaced each frame. While the text streams, an open paragraph of one line is
// rendered in pieces that end where no inline markup is open: each piece once, and only the short
// rest after the last piece each frame.

import { foldThinking, hasLinkDefinitions, hasRawHtml, mayFold, renderInline, renderMarkdown } from './markdown';

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
// A fence at the start of a line belongs to no list item or quote: it ends the block before it.
const TOP_FENCE = /^(`{3,}|~{3,})(.*)$/;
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

const opensFence = (m: RegExpExecArray): boolean => !(m[1][0] === '`' && m[2].includes('`'));

/**
 * The offset (>= from) up to which `text` is stable: the start of a line outside any fence or raw
 * HTML block that either follows a blank line and cannot continue the block before it, opens a
 * fence at the start of the line, or follows the closing line of such a fence. `from` must be such
 * an offset itself (or 0). Returns `from` when there is none yet. With a `limit`, the first such
 * offset at least `limit` characters after `from` ends the search.
 */
export function stableEnd(text: string, from = 0, limit = Infinity): number {
  let best = from;
  let fence: { char: string; len: number; top: boolean } | null = null;
  let rawEnd: RegExp | null = null;
  let afterBlank = false;
  let pos = from;
  while (pos < text.length) {
    const nl = text.indexOf('\n', pos);
    const complete = nl >= 0;
    const line = complete ? text.slice(pos, nl) : text.slice(pos);
    if (fence) {
      const m = FENCE_OPEN.exec(line);
      if (complete && m && m[1][0] === fence.char && m[1].length >= fence.len && BLANK.test(m[2])) {
        if (fence.top) best = nl + 1;
        fence = null;
        if (best - from >= limit) return best;
      }
    } else if (rawEnd) {
      if (rawEnd.test(line)) rawEnd = null;
    } else if (BLANK.test(line)) {
      if (complete) afterBlank = true;
    } else {
      // Only a line whose start is known decides: not a run of digits that may become "12.".
      const decided = complete || !/^\d*$/.test(line);
      if (afterBlank && pos > from && decided && !MAY_CONTINUE.test(line)) best = pos;
      afterBlank = false;
      if (best - from >= limit) return best;
      if (!complete) break;
      const m = FENCE_OPEN.exec(line);
      if (m && opensFence(m)) {
        const top = TOP_FENCE.test(line);
        if (top && pos > from) best = pos;
        fence = { char: m[1][0], len: m[1].length, top };
        if (best - from >= limit) return best;
      } else {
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
  /**
   * The step's time ran out before all stable blocks were rendered: only `append` is given (no
   * tail); the next step goes on from there.
   */
  behind?: boolean;
  /** HTML of newly stable blocks, to append after the earlier segments. */
  append: string[];
  /** HTML of the unfinished tail, replacing the previous tail (empty while `code` is set). */
  tail: string;
  /** The tail is an open fenced code block, shown as text instead of `tail`. */
  code?: CodeTail;
  /** The tail is too long to render every frame: shown as this text until it is stable or the stream ends. */
  pending?: string;
  /** The tail is an open paragraph of one line, shown in pieces inside a `<p>` (only while live). */
  para?: ParagraphTail;
}

export interface ParagraphTail {
  /** True for a paragraph not shown before: the previous tail gives way to a new `<p>`. */
  fresh: boolean;
  /** HTML of all completed pieces (what a fresh `<p>` starts with). */
  done: string;
  /** HTML of the pieces completed in this step, to append after the earlier ones. */
  added: string[];
  /** HTML of the rest after the last completed piece, replacing the previous rest. */
  rest: string;
}

/** Characters a completed piece of an open paragraph has at least (fewer, larger pieces). */
export const PARA_PIECE = 256;

// The start of a line that can only begin a paragraph (no heading, list, quote, fence, table, HTML,
// indented code): a letter or digit, a quote mark or bracket, or emphasis or a code span on a word.
const PARAGRAPH_START = /^(?:[\p{L}\p{N}„“"'»«(]|\*{1,2}[^\s*]|_{1,2}[^\s_]|`[^`])/u;
const LIST_NUMBER = /^\d{1,9}(?:[.)]|$)/;

/** The scan of an open paragraph for places where no inline markup is open. */
interface OpenParagraph {
  start: number; // offset of the paragraph in the text
  seen: string; // the tail last scanned
  scanned: number; // offset in the tail up to which characters were counted
  cut: number; // end of the completed pieces in the tail
  done: string; // HTML of the completed pieces
  marks: number[]; // counts since `cut`: backticks, *, _, ~, [ minus ], ( minus )
  blocked: boolean; // a bar that may make the line a table row: no more pieces
}

/** Characters of an unfinished tail rendered as Markdown each frame; a longer one waits as text. */
export const TAIL_LIMIT = 32_768;

export interface CodeTail {
  /** True for a block not shown before: the previous tail gives way to `block`. */
  fresh: boolean;
  /** HTML of the empty block (wrapper, pre, code element): what a one-shot render gives for its fence line. */
  block: string;
  /** Code text to append after what was appended before; it never changes again. */
  lines: string;
  /** The rest of the code text (the unfinished line), replacing the previous rest. */
  rest: string;
}

/** An open fenced code block at the start of the tail. */
interface OpenFence {
  start: number; // offset of the fence line in the text
  body: number; // offset of the first code line
  char: string;
  len: number;
  block: string;
  scanned: number; // offset up to which complete code lines were checked for a closing fence
  appended: number; // length of the code text handed over in `lines` so far
}

/** Characters of stable text a step renders at least at a time when it has a time budget. */
export const GROUP_CHARS = 2048;

/** How long one step may render stable blocks (it always renders one group), by the given clock. */
export interface StepBudget {
  ms: number;
  now: () => number;
}

/** Renders one growing text step by step; each stable block is rendered exactly once. */
export class StreamRenderer {
  private text = '';
  private done = 0; // end of the rendered stable prefix
  private folded = false; // the thinking preamble was folded inside the stable prefix
  private hold = false; // markup found that later text may change: stop splitting
  private fence: OpenFence | null = null;
  private segments: string[] = [];
  private lastTail: string | null = null;
  private para: OpenParagraph | null = null;

  /**
   * The step for `text`; `live` while more text is expected (a long tail may then wait as text).
   * With a `budget`, newly stable text is rendered a group at a time until the time is up; what
   * is left makes the step `behind`.
   */
  update(text: string, live = false, budget?: StepBudget): StreamStep {
    let reset = false;
    if (!text.startsWith(this.text.slice(0, this.done))) {
      this.restart();
      reset = true;
    }
    this.text = text;
    const append: string[] = [];
    const started = budget ? budget.now() : 0;
    let behind = false;
    while (!this.hold) {
      let end = stableEnd(text, this.done, budget ? GROUP_CHARS : Infinity);
      if (end <= this.done) break;
      if (budget && append.length > 0 && budget.now() - started >= budget.ms) {
        behind = true;
        break;
      }
      let part = text.slice(this.done, end);
      // A thinking preamble folds only as a whole, with the start of its answer.
      if (budget && !this.folded && mayFold(part)) part = text.slice(this.done, (end = stableEnd(text, this.done)));
      // Thinking markup changes how the whole text folds; raw HTML may wrap later blocks.
      if (part.includes('thinking-') || hasRawHtml(part)) this.hold = true;
      else if (hasLinkDefinitions(part)) {
        append.length = 0;
        reset = this.holdFromStart() || reset;
      } else if (this.folded || !mayFold(part)) {
        append.push(renderMarkdown(part, !this.folded));
        this.done = end;
      } else if (foldThinking(part) !== part) {
        // The preamble is complete (its answer has begun): later text is never folded again.
        append.push(renderMarkdown(part));
        this.folded = true;
        this.done = end;
      } else break;
      if (!budget) break;
    }
    if (behind) {
      if (reset) this.segments = [];
      this.segments.push(...append);
      this.lastTail = null;
      return { reset, behind, append, tail: '' };
    }
    if (this.fence && this.fence.start !== this.done) this.fence = null;
    const code = this.hold ? null : this.codeTail();
    if (code) {
      this.segments.push(...append);
      this.lastTail = null;
      return { reset, append, tail: '', code };
    }
    this.fence = null;
    // Folding trims the answer, and with it the end of the whole text.
    const rawTail = this.folded ? text.slice(this.done).trimEnd() : text.slice(this.done);
    // A link definition in the tail changes links in the blocks already shown.
    if (!this.hold && rawTail.includes(']:') && hasLinkDefinitions(rawTail)) {
      reset = this.holdFromStart() || reset;
      return this.finishStep(reset, [], text, live);
    }
    return this.finishStep(reset, append, rawTail, live);
  }

  /**
   * The whole HTML of the text last given, in the parts it was made in (the stable groups, then the
   * tail), when it is known without rendering again (no open code block).
   */
  parts(): string[] | null {
    return this.lastTail === null ? null : [...this.segments, this.lastTail];
  }

  private finishStep(reset: boolean, append: string[], tailText: string, live: boolean): StreamStep {
    if (reset) this.segments = [];
    this.segments.push(...append);
    const para = live && !this.hold ? this.paragraphTail(tailText, reset || append.length > 0) : null;
    if (para) {
      this.lastTail = null;
      return { reset, append, tail: '', para };
    }
    this.para = null;
    if (live && tailText.length > TAIL_LIMIT) {
      this.lastTail = null;
      return { reset, append, tail: '', pending: tailText };
    }
    const tail = renderMarkdown(tailText, !this.folded);
    this.lastTail = tail;
    return { reset, append, tail };
  }

  /**
   * The tail as an open paragraph of one line in pieces, or null when it is anything else. A piece
   * ends after a blank at which every code span, emphasis run, strike-through, bracket and
   * parenthesis since the previous piece is closed again (counted, not parsed), so it renders alone
   * as it does inside the whole line; an emphasis run that still pairs across a piece keeps its
   * marks until the stream ends, when the tail is rendered in one piece all the same.
   */
  private paragraphTail(tail: string, moved: boolean): ParagraphTail | null {
    // Raw HTML may take in what follows it.
    if (tail.includes('\n') || tail.includes('<') || !PARAGRAPH_START.test(tail) || LIST_NUMBER.test(tail)) return null;
    let p = this.para;
    const fresh = !p || moved || p.start !== this.done || !tail.startsWith(p.seen.slice(0, p.scanned));
    if (fresh || !p) {
      p = this.para = { start: this.done, seen: tail, scanned: 0, cut: 0, done: '', marks: [0, 0, 0, 0, 0, 0], blocked: false };
    }
    p.seen = tail;
    const added: string[] = [];
    const m = p.marks;
    let i = p.scanned;
    for (; i < tail.length && !p.blocked; i++) {
      const c = tail[i];
      if (c === '\\') {
        if (i + 1 >= tail.length) break; // what it escapes has not arrived yet
        i++;
      } else if (c === '`') m[0]++;
      else if (c === '*') m[1]++;
      else if (c === '_') m[2]++;
      else if (c === '~') m[3]++;
      else if (c === '[') m[4]++;
      else if (c === ']') m[4]--;
      else if (c === '(') m[5]++;
      else if (c === ')') m[5]--;
      else if (c === '|') p.blocked = true;
      else if (c === ' ' && i + 1 - p.cut >= PARA_PIECE && m.every((n, k) => (k < 4 ? n % 2 === 0 : n === 0))) {
        const html = renderInline(tail.slice(p.cut, i + 1));
        added.push(html);
        p.done += html;
        p.cut = i + 1;
        m.fill(0);
      }
    }
    p.scanned = p.blocked ? Math.max(p.scanned, p.cut) : i;
    return { fresh, done: p.done, added: fresh ? [] : added, rest: renderInline(tail.slice(p.cut)) };
  }

  private restart(): void {
    this.para = null;
    this.done = 0;
    this.folded = false;
    this.hold = false;
    this.fence = null;
    this.segments = [];
  }

  /** Stops splitting and renders the whole text as the tail from now on; true when segments were shown. */
  private holdFromStart(): boolean {
    const shown = this.done > 0;
    this.restart();
    this.hold = true;
    return shown;
  }

  /** The tail as an open fenced code block, or null when it is anything else (or the fence closes). */
  private codeTail(): CodeTail | null {
    const text = this.text;
    let fresh = false;
    if (!this.fence) {
      const nl = text.indexOf('\n', this.done);
      if (nl < 0) return null;
      const m = TOP_FENCE.exec(text.slice(this.done, nl));
      if (!m || !opensFence(m)) return null;
      this.fence = {
        start: this.done,
        body: nl + 1,
        char: m[1][0],
        len: m[1].length,
        block: renderMarkdown(text.slice(this.done, nl), false),
        scanned: nl + 1,
        appended: 0,
      };
      fresh = true;
    }
    const f = this.fence;
    // The page's line breaks are normalised by the HTML parser of a one-shot render; text nodes keep them.
    const lastNl = text.lastIndexOf('\n');
    const closes = (line: string): boolean => {
      const m = FENCE_OPEN.exec(line);
      return !!m && m[1][0] === f.char && m[1].length >= f.len && BLANK.test(m[2]);
    };
    for (let pos = f.scanned; pos <= lastNl; ) {
      const nl = text.indexOf('\n', pos);
      const line = text.slice(pos, nl);
      if (closes(line) || line.includes('\r')) return this.dropFence();
      pos = f.scanned = nl + 1;
    }
    const partial = text.slice(Math.max(lastNl + 1, f.body));
    if (closes(partial) || partial.includes('\r')) return this.dropFence();
    // The code text a one-shot render gives for the body so far, and the part of it that stays.
    const body = text.slice(f.body);
    const bodyNl = lastNl >= f.body ? lastNl - f.body : -1;
    let code: string;
    let stays: number;
    if (this.folded) {
      code = body.trimEnd();
      stays = bodyNl < 0 ? 0 : body.slice(0, bodyNl).trimEnd().length;
    } else {
      const inner = body.endsWith('\n') ? body.slice(0, -1) : body;
      code = body === '' ? '' : inner + (inner === '' || inner.endsWith('\n') ? '\n' : '');
      stays = Math.max(0, bodyNl);
    }
    stays = Math.max(stays, f.appended);
    const lines = code.slice(f.appended, stays).replace(/\0/g, '');
    f.appended = stays;
    return { fresh, block: f.block, lines, rest: code.slice(stays).replace(/\0/g, '') };
  }

  private dropFence(): null {
    this.fence = null;
    return null;
  }
}
