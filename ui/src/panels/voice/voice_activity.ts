// Voice activity detection by signal level: the constants of the spoken conversation, the RMS level
// of one analyser frame, when an utterance ends, and when speaking interrupts the playback.

export const SPEECH_LEVEL = 0.03;
export const SILENCE_MS = 1800;
export const MIN_TAKE_MS = 500;
export const BARGE_IN_LEVEL = SPEECH_LEVEL * 3;
export const ANALYSER_WINDOW = 2048;

/** Root mean square of time-domain samples (-1…1); 0 for no samples. */
export function rmsLevel(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / samples.length);
}

/** Listening state between frames: when the current silence began, or null while speech is heard. */
export interface Listening {
  startedAt: number;
  silenceSince: number | null;
}

/**
 * One frame of listening at time `now` with input `level`: the next state and whether the
 * utterance has ended (silence for more than SILENCE_MS, listening for more than MIN_TAKE_MS).
 */
export function listenFrame(state: Listening, level: number, now: number): { state: Listening; ended: boolean } {
  if (level >= SPEECH_LEVEL) return { state: { ...state, silenceSince: null }, ended: false };
  const silenceSince = state.silenceSince ?? now;
  const ended = now - silenceSince > SILENCE_MS && now - state.startedAt > MIN_TAKE_MS;
  return { state: { ...state, silenceSince }, ended };
}

/** The time at which a run of level samples ({at, level}, in order) ends the utterance, or null. */
export function utteranceEnd(samples: { at: number; level: number }[], startedAt: number): number | null {
  let state: Listening = { startedAt, silenceSince: null };
  for (const { at, level } of samples) {
    const step = listenFrame(state, level, at);
    if (step.ended) return at;
    state = step.state;
  }
  return null;
}

/** Speaking this loud during playback interrupts it. */
export const interruptsPlayback = (level: number): boolean => level > BARGE_IN_LEVEL;

/** Scale of the level dot and width (percent) of the level bar. */
export function levelIndicator(level: number): { scale: number; percent: number } {
  return { scale: Math.min(level * 10, 1), percent: Math.min(level * 500, 100) };
}
