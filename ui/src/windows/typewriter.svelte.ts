// The typing of a code slide: one character (code point) after another, at a tempo in words per
// minute (a word being five characters) read anew for every character, with pause, reset and
// jump to the end.

/** Milliseconds per character at a tempo in words per minute. */
export function charDelayMs(wordsPerMinute: number): number {
  return 60000 / (wordsPerMinute * 5);
}

export class Typewriter {
  shown = $state('');
  playing = $state(false);
  #index = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #source = '';
  #chars: string[] = [];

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
    this.#index = 0;
  }

  toEnd(): void {
    this.pause();
    const chars = this.#characters();
    this.shown = chars.join('');
    this.#index = chars.length;
  }

  /** The component goes away: no step may run after it. */
  dispose(): void {
    this.#cancel();
  }

  #step(): void {
    this.#timer = null;
    const chars = this.#characters();
    if (!this.playing || this.#index >= chars.length) {
      this.playing = false;
      return;
    }
    this.shown += chars[this.#index++];
    this.#timer = setTimeout(() => this.#step(), charDelayMs(this.tempo()));
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** The code split into code points, split again only when the code changed. */
  #characters(): string[] {
    const code = this.code();
    if (code !== this.#source) {
      this.#source = code;
      this.#chars = Array.from(code);
    }
    return this.#chars;
  }
}
