// Which messages of a conversation are in the page: only those in and near the view, the rest
// stands in as padding of their summed heights, so the scroll bar stays true to the whole
// conversation. Heights are the measured ones where a message was shown before (kept per message
// and text, across sessions and re-openings), else estimated from the text. While the user reads
// further up, the view is held on a message (the anchor) so that heights above it that turn out
// different from their estimate, or grow, never move what is being read.

/** View heights rendered beyond the view on each side (each message put into the page costs its frame time). */
export const OVERSCAN = 0.5;
/** At most this many messages are in the page at once, however small their estimates. */
export const MAX_RENDERED = 60;
/** At least this many (when there are) so that a view without layout (no size yet) still shows some. */
export const MIN_RENDERED = 8;
/** Measured heights kept; the oldest measurements go first. */
export const MEASURE_LIMIT = 50_000;

/** What the height of a message depends on besides the width. */
export interface Sized {
  id: string;
  content: string;
  toolCalls?: readonly unknown[];
}

interface Measured {
  // The text it was measured with, by length and fingerprint: the text itself is not kept, so that
  // a session left releases its messages.
  length: number;
  print: number;
  tools: number;
  width: number;
  height: number;
}

// Estimate parameters of the message view's layout (ChatMessageView, MarkdownContent).
const CHROME = 38; // padding and header line
const LINE = 22; // one line of text
const CODE_LINE = 20;
const CODE_BLOCK = 44; // header, border and margins of a code block
const TOOL_CARD = 34;
const CHAR_WIDTH = 7.5;
const SIDE = 64; // avatar column and paddings

/** The height a message will likely take at `width`, from its text alone. */
export function estimateHeight(m: Sized, width: number): number {
  const text = m.content;
  const perLine = Math.max(20, Math.floor((width - SIDE) / CHAR_WIDTH));
  let height = CHROME + (m.toolCalls?.length ?? 0) * TOOL_CARD;
  let inCode = false;
  for (let at = 0; at < text.length; ) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl;
    const fence = text.startsWith('```', at) || text.startsWith('~~~', at);
    if (fence) {
      if (!inCode) height += CODE_BLOCK;
      inCode = !inCode;
    } else if (inCode) height += CODE_LINE;
    else if (end > at) height += Math.ceil((end - at) / perLine) * LINE;
    else height += LINE / 2; // blank line: paragraph gap
    at = end + 1;
  }
  return Math.round(height);
}

// Measured heights by message id, shared by every list of the window: a session opened again
// finds its messages measured.
const measured = new Map<string, Measured>();

// Fingerprints of message texts, kept while their message lives.
const prints = new WeakMap<Sized, { content: string; print: number }>();
function fingerprint(m: Sized): number {
  const kept = prints.get(m);
  if (kept && kept.content === m.content) return kept.print;
  const text = m.content;
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  const print = h >>> 0;
  prints.set(m, { content: text, print });
  return print;
}

/** For tests: no measured heights. */
export function clearMeasuredHeights(): void {
  measured.clear();
}

/** Heights and offsets of the messages of one list. */
export class MessageHeights {
  private list: readonly Sized[] = [];
  // Position of each message by id, counted from `origin`: messages put in front of the list
  // (older ones read a page at a time) move the origin instead of every entry.
  private index = new Map<string, number>();
  private origin = 0;
  private offsets = new Float64Array(1); // offsets[i]: top of message i; offsets[n]: total
  private valid = 0; // offsets[0..valid] are up to date (offsets[i + 1] depends on the height of message i)
  private estimates = new WeakMap<Sized, { width: number; height: number }>();
  private width = 800;

  constructor(private readonly estimate: (m: Sized, width: number) => number = estimateHeight) {}

  /** Takes the current list; only what changed from the previous one is looked at again. */
  sync(list: readonly Sized[]): void {
    const old = this.list;
    if (list === old) return;
    if (this.prepended(list, old)) return;
    let first = 0;
    const common = Math.min(list.length, old.length);
    while (first < common && list[first] === old[first]) first++;
    let ids = first;
    while (ids < common && list[ids].id === old[ids].id) ids++;
    if (ids < list.length || list.length !== old.length) {
      for (let i = ids; i < old.length; i++) if (this.indexOf(old[i].id) === i) this.index.delete(old[i].id);
      for (let i = ids; i < list.length; i++) this.index.set(list[i].id, i - this.origin);
    }
    this.list = list;
    this.reserve(list.length);
    this.invalidate(first);
  }

  /**
   * Messages put in front of an unchanged list cost as many steps as there are new ones: the
   * positions of the others move with the origin, their offsets by the new ones' height. False
   * when `list` is not `old` with messages in front.
   */
  private prepended(list: readonly Sized[], old: readonly Sized[]): boolean {
    const added = list.length - old.length;
    if (added <= 0 || old.length === 0) return false;
    for (let i = 0; i < old.length; i++) if (list[added + i] !== old[i]) return false;
    for (let i = 0; i < added; i++) if (this.index.has(list[i].id)) return false;
    const oldValid = this.valid;
    this.list = list;
    this.origin += added;
    for (let i = 0; i < added; i++) this.index.set(list[i].id, i - this.origin);
    const next = new Float64Array(Math.max(list.length + 1, this.offsets.length));
    next.set(this.offsets.subarray(0, oldValid + 1), added);
    let top = 0;
    for (let i = 0; i < added; i++) {
      next[i] = top;
      top += this.height(i);
    }
    for (let i = added; i <= added + oldValid; i++) next[i] += top;
    this.offsets = next;
    this.valid = added + oldValid;
    return true;
  }

  private reserve(n: number): void {
    if (this.offsets.length < n + 1) {
      const grown = new Float64Array(Math.max(n + 1, this.offsets.length * 2));
      grown.set(this.offsets.subarray(0, this.valid + 1));
      this.offsets = grown;
    }
  }

  /** The width the messages are laid out at; measurements at another width count as estimates. */
  setWidth(width: number): void {
    if (width > 0 && Math.abs(width - this.width) >= 1) {
      this.width = width;
      this.invalidate(0);
    }
  }

  get count(): number {
    return this.list.length;
  }

  indexOf(id: string): number {
    const at = this.index.get(id);
    return at === undefined ? -1 : at + this.origin;
  }

  /**
   * Keeps the measured height of message `i`; true when it differs from the height the offsets
   * used (the offsets below it move).
   */
  measure(i: number, height: number): boolean {
    const m = this.list[i];
    if (!m || !(height >= 0)) return false;
    const before = this.height(i);
    const entry: Measured = { length: m.content.length, print: fingerprint(m), tools: m.toolCalls?.length ?? 0, width: this.width, height };
    measured.delete(m.id);
    measured.set(m.id, entry);
    if (measured.size > MEASURE_LIMIT) measured.delete(measured.keys().next().value!);
    if (Math.abs(before - height) < 0.5) return false;
    this.invalidate(i);
    return true;
  }

  /** Whether message `i` was measured with its current text at the current width. */
  known(i: number): boolean {
    const m = this.list[i];
    const entry = m && measured.get(m.id);
    return !!entry && entry.length === m.content.length && entry.print === fingerprint(m) && entry.tools === (m.toolCalls?.length ?? 0) && entry.width === this.width;
  }

  /**
   * The height of message `i`: measured, or, for a message measured before with another text or
   * width, that measurement (closer than an estimate: a streaming message or a resized view is
   * measured again as soon as it is laid out), else the estimate from its text.
   */
  height(i: number): number {
    const m = this.list[i];
    if (!m) return 0;
    const entry = measured.get(m.id);
    if (entry) return entry.height;
    const kept = this.estimates.get(m);
    if (kept && kept.width === this.width) return kept.height;
    const height = this.estimate(m, this.width);
    this.estimates.set(m, { width: this.width, height });
    return height;
  }

  /** Top of message `i` (i = count: the end of the list). */
  top(i: number): number {
    const n = this.list.length;
    const k = Math.max(0, Math.min(i, n));
    if (k > this.valid) {
      for (let j = this.valid; j < k; j++) this.offsets[j + 1] = this.offsets[j] + this.height(j);
      this.valid = k;
    }
    return this.offsets[k];
  }

  get total(): number {
    return this.top(this.list.length);
  }

  /** The message at height `y` (the first one whose bottom is below y); the last one beyond the end. */
  indexAt(y: number): number {
    const n = this.list.length;
    if (n === 0) return 0;
    this.top(n);
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  private invalidate(from: number): void {
    this.valid = Math.min(this.valid, Math.max(0, from));
  }
}

/** The messages to render, [start, end), and the padding that stands in for the others. */
export interface MessageWindow {
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
}

export interface ViewPlace {
  /** Top of the view in the list's content (0: its first message). */
  scrollTop: number;
  viewHeight: number;
  /** The view follows the end (opens there, follows a streaming answer). */
  atEnd: boolean;
  /** View heights rendered beyond the view on each side (default OVERSCAN). */
  overscan?: number;
}

/** The window for a view: the messages it shows and some more on each side. */
export function messageWindow(h: MessageHeights, place: ViewPlace): MessageWindow {
  const n = h.count;
  if (n === 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const total = h.total;
  const view = Math.max(0, place.viewHeight);
  const top = place.atEnd ? Math.max(0, total - view) : Math.max(0, Math.min(place.scrollTop, total));
  const over = view * (place.overscan ?? OVERSCAN);
  let start = h.indexAt(top - over);
  let end = h.indexAt(top + view + over) + 1;
  if (place.atEnd) end = n;
  // Estimates far too small would put a great many messages into the page: the ones nearest the
  // view's top stay (at the end: the last ones).
  if (end - start > MAX_RENDERED) {
    if (place.atEnd) start = end - MAX_RENDERED;
    else {
      const at = h.indexAt(top);
      start = Math.max(start, Math.min(at - Math.floor(MAX_RENDERED / 4), end - MAX_RENDERED));
      end = start + MAX_RENDERED;
    }
  }
  while (end - start < MIN_RENDERED && (start > 0 || end < n)) {
    if (end < n) end++;
    if (end - start < MIN_RENDERED && start > 0) start--;
  }
  return { start, end, padTop: h.top(start), padBottom: total - h.top(end) };
}

/** Where the reading position is held: a message and how far into it the view's top lies. */
export interface Anchor {
  id: string;
  within: number;
}

/** The anchor of a view whose top lies at `scrollTop`, or null for an empty list. */
export function anchorAt(h: MessageHeights, scrollTop: number, list: readonly Sized[]): Anchor | null {
  if (h.count === 0) return null;
  const i = h.indexAt(Math.max(0, scrollTop));
  return { id: list[i].id, within: scrollTop - h.top(i) };
}

/**
 * Where the view's top goes so that the anchor's message stays where it was; null when it is gone.
 * Negative when the view's top is above the list's first message (in the space standing in for
 * messages not read yet): the caller keeps the scroll position within its bounds.
 */
export function anchoredScrollTop(h: MessageHeights, anchor: Anchor): number | null {
  const i = h.indexOf(anchor.id);
  if (i < 0) return null;
  return h.top(i) + anchor.within;
}

/** The view's top that shows the whole end of the list. */
export function endScrollTop(h: MessageHeights, viewHeight: number): number {
  return Math.max(0, h.total - viewHeight);
}

/** The anchor that puts message `id` at the top of the view (jump to a message), or null when it is not in the list. */
export function jumpAnchor(h: MessageHeights, id: string): Anchor | null {
  return h.indexOf(id) < 0 ? null : { id, within: 0 };
}
