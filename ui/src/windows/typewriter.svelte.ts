// The typing of a code slide: one character (code point) after another, at a tempo in words per
// minute (a word being five characters) read anew for every character, with pause, reset and
// jump to the end. The text shown so far is also kept in pieces of bounded size, of which only the
// last one changes: the page lays out only the pieces in view, and a step touches one small piece
// (a megabyte in one text node made every step, and the jump to the end, lay out all of it).

import { PLAIN_CHUNK, plainChunkEnd } from '../chat/content_view';

/** Milliseconds per character at a tempo in words per minute. */
export function charDelayMs(wordsPerMinute: number): number {
  return 60000 / (wordsPerMinute * 5);
}

/** The pieces a whole text is shown in (as the jump to the end shows it). */
export function textPieces(text: string): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < text.length; ) {
    const end = plainChunkEnd(text, start);
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

export class Typewriter {
  shown = $state('');
  /** `shown` in pieces; joined they are `shown`. */
  pieces = $state<string[]>([]);
  playing = $state(false);
  // Where the next character starts in the code (UTF-16 units): the code is read in place, never
  // split into an array of characters (a megabyte took a noticeable moment at every show).
  #at = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly code: () => string,
    private readonly tempo: () => number,
  ) {}

  play(): void {
    if (this.playing) return;
    this.playing = true;
    this.#step();
  }

  pause(): void {
    this.playing = false;
    this.#cancel();
  }

  reset(): void {
    this.pause();
    this.shown = '';
    this.pieces = [];
    this.#at = 0;
  }

  toEnd(): void {
    this.pause();
    const code = this.code();
    this.shown = code;
    this.pieces = textPieces(code);
    this.#at = code.length;
  }

  /** The component goes away: no step may run after it. */
  dispose(): void {
    this.#cancel();
  }

  #step(): void {
    this.#timer = null;
    const code = this.code();
    if (!this.playing || this.#at >= code.length) {
      this.playing = false;
      return;
    }
    const ch = String.fromCodePoint(code.codePointAt(this.#at)!);
    this.#at += ch.length;
    this.shown += ch;
    this.#append(ch);
    this.#timer = setTimeout(() => this.#step(), charDelayMs(this.tempo()));
  }

  // A piece ends after a line break in its second half, or at the size.
  #append(ch: string): void {
    const last = this.pieces.length - 1;
    const piece = last >= 0 ? this.pieces[last] : null;
    if (piece === null || piece.length >= PLAIN_CHUNK || (piece.endsWith('\n') && piece.length >= PLAIN_CHUNK / 2)) {
      this.pieces.push(ch);
    } else {
      this.pieces[last] = piece + ch;
    }
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
