// Fixed texts and numbers of the voice panel: conversation states, the availability hint with the
// default voice's model file, the conversation log and the answer that belongs to a spoken question.

import type { UiMessage } from '$lib/stores';
import type { VoiceAvailability } from '$lib/bridge';
import { formatClock } from '$lib/view/format';

export type ConversationState = 'idle' | 'connecting' | 'listening' | 'transcribing' | 'waiting' | 'speaking';

export const STATE_LABELS: Record<ConversationState, { icon: string; text: string }> = {
  idle: { icon: '💬', text: 'Bereit' },
  connecting: { icon: '🔌', text: 'Mikrofon verbinden…' },
  listening: { icon: '🎤', text: 'Höre zu…' },
  transcribing: { icon: '⏳', text: 'Transkribiere…' },
  waiting: { icon: '🤔', text: 'Claude denkt nach…' },
  speaking: { icon: '🔊', text: 'Claude spricht…' },
};

export const MIC_TIMEOUT_MS = 8000;
export const ANSWER_TIMEOUT_MS = 120000;
export const MIN_RECORDING_BYTES = 1000;
export const MIN_TRANSCRIPT_CHARS = 2;
export const RECORDER_SLICE_MS = 100;
export const LOG_LENGTH = 6;
export const ERROR_SHOWN_MS = 5000;

/** Model file of the default voice; the same name as the first voice of src/desktop/voice_table.hpp. */
export const DEFAULT_VOICE_MODEL_FILE = 'de_DE-kerstin-low.onnx';
export const WHISPER_MODEL_FILE = 'ggml-base.bin';

/** The line under the header when a conversation is not possible, or null when it is. */
export function availabilityMessage(status: VoiceAvailability): string | null {
  if (!status.whisper_available) return `Whisper nicht verfügbar. Modell: ${status.whisper_model}`;
  if (!status.piper_available) return `Piper-TTS nicht verfügbar. Modell: ${status.piper_model}`;
  return null;
}

export interface LogEntry {
  role: 'user' | 'assistant';
  text: string;
  at: Date;
}

/** Appends an entry, keeping the newest LOG_LENGTH. */
export function appendLog(log: LogEntry[], entry: LogEntry): LogEntry[] {
  return [...log, entry].slice(-LOG_LENGTH);
}

export function logLine(entry: LogEntry): { time: string; who: string; text: string } {
  const time = formatClock(entry.at);
  const text = entry.text.length > 120 ? `${entry.text.slice(0, 120)}…` : entry.text;
  return { time, who: entry.role === 'user' ? 'Du:' : 'Claude:', text };
}

/**
 * The answer to a spoken question: the newest non-blank assistant message after the question's own
 * user message, trimmed. None when no such message came, or when the question left the list (a new
 * session): an older answer is never spoken again.
 */
export function answerAfter(list: UiMessage[], questionId: string): string | null {
  const at = list.findIndex((m) => m.id === questionId);
  if (at < 0) return null;
  for (let i = list.length - 1; i > at; i--) {
    const m = list[i];
    if (m.role === 'assistant' && m.content.trim() !== '') return m.content.trim();
  }
  return null;
}
