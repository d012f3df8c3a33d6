// The conversation's audio in the web view: microphone, WebAudio level meter, MediaRecorder,
// an audio element for the answers and requestAnimationFrame.

import { errorText } from '../display_text';
import { openMicrophone } from './microphone';
import { ANALYSER_WINDOW, rmsLevel } from './voice_activity';
import { RECORDER_SLICE_MS } from './voice_texts';
import type { Capture, Playback, Recording, VoiceIO } from './voice_io';

const RECORDING_TYPE = 'audio/webm;codecs=opus';

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

async function openCapture(): Promise<Capture> {
  const stream = await openMicrophone(typeof navigator === 'undefined' ? undefined : navigator.mediaDevices);
  let context: AudioContext;
  let analyser: AnalyserNode;
  try {
    context = new AudioContext();
    analyser = context.createAnalyser();
    analyser.fftSize = ANALYSER_WINDOW;
    context.createMediaStreamSource(stream).connect(analyser);
  } catch (err) {
    stopTracks(stream);
    throw new Error(`AudioContext-Fehler: ${errorText(err)}. WebAudio-Support in WebKitGTK prüfen.`);
  }
  const samples = new Float32Array(ANALYSER_WINDOW);
  return {
    level() {
      analyser.getFloatTimeDomainData(samples);
      return rmsLevel(samples);
    },
    record(): Recording {
      const options = MediaRecorder.isTypeSupported(RECORDING_TYPE) ? { mimeType: RECORDING_TYPE } : undefined;
      const recorder = new MediaRecorder(stream, options);
      const pieces: Blob[] = [];
      recorder.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) pieces.push(e.data);
      };
      const finished = new Promise<Blob | null>((resolve) => {
        recorder.onstop = () => resolve(pieces.length > 0 ? new Blob(pieces, { type: 'audio/webm' }) : null);
      });
      recorder.start(RECORDER_SLICE_MS);
      return {
        stop() {
          if (recorder.state !== 'inactive') recorder.stop();
        },
        finished,
      };
    },
    release() {
      stopTracks(stream);
      void context.close().catch(() => {});
    },
  };
}

/** The size of every piece of a page blob but the last (kPageBlobPiece in src/core/page_blobs.hpp). */
export const AUDIO_PIECE_BYTES = 512 << 10;

/**
 * The WAV file under the address the backend answered, fetched piece by piece up to the first short
 * one: a long answer's audio is tens of megabytes, and no single request may hold a thread long.
 */
async function fetchPieces(address: string, signal: AbortSignal): Promise<Blob> {
  const pieces: Blob[] = [];
  for (let n = 0; ; n++) {
    const response = await fetch(`${address}/${n}`, { signal });
    if (!response.ok) throw new Error(`Audio nicht abrufbar (HTTP ${response.status})`);
    const piece = await response.blob();
    pieces.push(piece);
    if (piece.size < AUDIO_PIECE_BYTES) return new Blob(pieces, { type: 'audio/wav' });
  }
}

function play(address: string): Playback {
  const audio = new Audio();
  const abort = new AbortController();
  let objectUrl: string | null = null;
  let stopped = false;
  let done: () => void = () => {};
  const finished = new Promise<void>((resolve) => (done = resolve));
  const end = (): void => {
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = null;
    done();
  };
  audio.onended = end;
  audio.onerror = () => {
    console.error('TTS-Wiedergabe fehlgeschlagen:', audio.error?.message ?? 'unbekannt');
    end();
  };
  void (async () => {
    let wav: Blob;
    try {
      wav = await fetchPieces(address, abort.signal);
    } catch (err) {
      if (!stopped) console.error('TTS-Wiedergabe fehlgeschlagen:', errorText(err));
      end();
      return;
    }
    if (stopped) return;
    objectUrl = URL.createObjectURL(wav);
    audio.src = objectUrl;
    audio.play().catch((err) => {
      console.error('Audio-Play fehlgeschlagen:', errorText(err));
      end();
    });
  })();
  return {
    stop() {
      stopped = true;
      abort.abort();
      audio.pause();
      audio.removeAttribute('src');
      end();
    },
    finished,
  };
}

function frames(onFrame: () => void): () => void {
  let handle = 0;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    onFrame();
    handle = requestAnimationFrame(tick);
  };
  handle = requestAnimationFrame(tick);
  return () => {
    stopped = true;
    cancelAnimationFrame(handle);
  };
}

function toBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? '').replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error ?? new Error('Lesefehler'));
    reader.readAsDataURL(blob);
  });
}

export const browserAudio: VoiceIO = { openCapture, play, frames, now: () => performance.now(), toBase64 };
