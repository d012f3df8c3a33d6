// The audio the spoken conversation works with, as ports: the microphone's level and recordings,
// playing an answer, animation frames and the clock. The browser's implementation is in
// browser_audio.ts; tests drive the conversation through their own.

/** An open microphone with its level meter. */
export interface Capture {
  /** RMS level of the newest analyser frame. */
  level(): number;
  /** Starts a recording; it ends when stopped. */
  record(): Recording;
  /** Stops the microphone and closes the audio context. */
  release(): void;
}

export interface Recording {
  stop(): void;
  /** The collected data once stopped, or null when nothing was collected. */
  finished: Promise<Blob | null>;
}

export interface Playback {
  stop(): void;
  /** Settles when playback ended, failed or was stopped. */
  finished: Promise<void>;
}

export interface VoiceIO {
  /** Opens the microphone and its level meter; throws an Error with the message to show. */
  openCapture(): Promise<Capture>;
  /** Plays the WAV file fetched from `address` (what text_to_speech answered). */
  play(address: string): Playback;
  /** Calls `onFrame` once per animation frame until the returned function is called. */
  frames(onFrame: () => void): () => void;
  now(): number;
  toBase64(blob: Blob): Promise<string>;
}
