// Dictation's rules: the level from the analyser, when silence ends a recording, how a transcript
// joins the input, and the notes for failures.

export const SILENCE_LEVEL = 15;
export const SILENCE_MS = 1500;
export const TRANSCRIBING = 'Transkribiere...';
export const TRANSCRIPT_ERROR_MS = 3000;
export const CAPTURE_UNSUPPORTED = 'Audioaufnahme wird von dieser Ansicht nicht unterstützt.';

/** 0-100 from the analyser's byte frequency values: their mean, scaled by 1.5. */
export function dictationLevel(bins: ArrayLike<number>): number {
  if (bins.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bins.length; i++) sum += bins[i];
  return Math.min(100, (sum / bins.length) * 1.5);
}

export interface SilenceClock {
  since: number | null;
}

/**
 * One frame of the silence watch: true when the recording should stop. Nothing counts before the
 * first chunk, so a slow start never ends a dictation.
 */
export function silenceEnds(clock: SilenceClock, level: number, now: number, hasChunk: boolean): boolean {
  if (!hasChunk) return false;
  if (level >= SILENCE_LEVEL) {
    clock.since = null;
    return false;
  }
  if (clock.since === null) {
    clock.since = now;
    return false;
  }
  return now - clock.since > SILENCE_MS;
}

/** The input after a transcript: appended after a blank; a blank transcript changes nothing. */
export function withTranscript(input: string, transcript: string): string {
  const text = transcript.trim();
  return text === '' ? input : `${input} ${text}`.trim();
}

const MICROPHONE_FAILED = 'Mikrofon-Zugriff fehlgeschlagen';

/**
 * The line shown for a failed transcription: "Fehler: " once (a backend text such as
 * "whisper-cli Fehler: …" keeps its program name but not a second "Fehler"), without the line
 * breaks a program's error output ends with.
 */
export function transcriptFailure(message: string): string {
  const text = message.trim().replace(/^(\S+) Fehler: /, '$1: ');
  return `Fehler: ${text}`;
}

/** The system note for a microphone that could not be started. */
export function microphoneFailureNote(err: unknown): string {
  const e = (err ?? {}) as { name?: string; message?: string };
  const message = (e.message ?? String(err)).trim();
  // The fallback's own message already opens with the prefix: it is said once.
  const note = message.startsWith(MICROPHONE_FAILED) ? `⚠️ ${message}` : `⚠️ ${MICROPHONE_FAILED}: ${message}`;
  if (e.name !== 'OverconstrainedError') return note;
  return `${note}\n${CAPTURE_UNSUPPORTED} Bitte die GStreamer-Audio-Plugins prüfen.`;
}

/** Base64 of a recording, read with arrayBuffer (blob: URLs may not be fetched). */
export async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}
